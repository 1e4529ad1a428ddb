# find_package(Fru) gives the targets Fru::Fru, Fru::Kiv and Fru::kivc, and the function kiv_add_types.

include("${CMAKE_CURRENT_LIST_DIR}/FruTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/KivTypes.cmake")
