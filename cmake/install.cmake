# Install rules: the library with its header, CMake package and pkg-config
# file (component vantrel_hdr), the libcorvex.so stand-in (component corvex,
# left out with VTR_INSTALL_CORVEX=OFF where the platform has its own) and
# the demo tool vtr_fuse (component demo).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VTR_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vantrel_hdr)

install(TARGETS vantrel_hdr
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT vantrel_hdr
        NAMELINK_COMPONENT vantrel_hdr)
install(FILES include/vantrel_hdr.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT vantrel_hdr)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT vantrel_hdr)
if(VTR_INSTALL_CORVEX)
  install(TARGETS corvex LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT corvex)
endif()
# The demo tool (component demo): self-contained, it needs no library at run time.
if(VTR_BUILD_DEMO AND TARGET vtr_fuse)
  install(TARGETS vtr_fuse RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT demo)
endif()

# File names the package's imported target points at. Platforms without
# versioned shared libraries (Android) keep the plain name.
if(CMAKE_PLATFORM_NO_VERSIONED_SONAME)
  set(VTR_LIB_FILE ${CMAKE_SHARED_LIBRARY_PREFIX}vantrel_hdr${CMAKE_SHARED_LIBRARY_SUFFIX})
  set(VTR_LIB_SONAME ${VTR_LIB_FILE})
else()
  set(VTR_LIB_SONAME
      ${CMAKE_SHARED_LIBRARY_PREFIX}vantrel_hdr${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION_MAJOR})
  set(VTR_LIB_FILE
      ${CMAKE_SHARED_LIBRARY_PREFIX}vantrel_hdr${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION})
endif()
set(VTR_CORVEX_FILE ${CMAKE_SHARED_LIBRARY_PREFIX}corvex${CMAKE_SHARED_LIBRARY_SUFFIX})

# find_package(vantrel_hdr CONFIG): the imported target vantrel_hdr::vantrel_hdr.
configure_package_config_file(cmake/vantrel_hdr-config.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/vantrel_hdr-config.cmake
                              INSTALL_DESTINATION ${VTR_PACKAGE_DIR}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/vantrel_hdr-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vantrel_hdr-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/vantrel_hdr-config-version.cmake
        DESTINATION ${VTR_PACKAGE_DIR} COMPONENT vantrel_hdr)

# pkg-config: paths relative to the .pc file, so an install with
# --prefix (or DESTDIR) needs no reconfiguration.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VTR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH VTR_PC_UP "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" VTR_PC_UP "${VTR_PC_UP}")
  set(VTR_PC_PREFIX "\${pcfiledir}/${VTR_PC_UP}")
endif()
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_LIBDIR BASE_DIRECTORY "\${prefix}" OUTPUT_VARIABLE VTR_PC_LIBDIR)
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_INCLUDEDIR BASE_DIRECTORY "\${prefix}"
           OUTPUT_VARIABLE VTR_PC_INCLUDEDIR)
configure_file(cmake/vantrel_hdr.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vantrel_hdr.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vantrel_hdr.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT vantrel_hdr)
