# What agents build against. Nothing installed knows the prefix, so the whole of it can be moved.

set_target_properties(Fru PROPERTIES INSTALL_RPATH $ORIGIN)
install(TARGETS Kiv Fru kivc EXPORT Fru LIBRARY DESTINATION lib RUNTIME DESTINATION bin INCLUDES DESTINATION include)

foreach(folder Kiv Platform Fru)
  # The parts of the collector of copies are its own, and no agent's.
  install(DIRECTORY ${folder} ${PROJECT_BINARY_DIR}/generated-includes/${folder} DESTINATION include OPTIONAL
          FILES_MATCHING PATTERN *.h PATTERN *.kiv PATTERN copies EXCLUDE)
endforeach()

include(CMakePackageConfigHelpers)
# An agent's project sees a 64-bit compiler until it links our targets.
write_basic_package_version_file(FruConfigVersion.cmake COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
install(EXPORT Fru NAMESPACE Fru:: FILE FruTargets.cmake DESTINATION lib/cmake/Fru)
install(FILES cmake/FruConfig.cmake cmake/KivTypes.cmake ${PROJECT_BINARY_DIR}/FruConfigVersion.cmake
        DESTINATION lib/cmake/Fru)

configure_file(cmake/fru.pc.in fru.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/fru.pc DESTINATION lib/pkgconfig)
