# Lays out a pinyin profile root as scripts/deploy-data.sh does, with links
# to the default data of the build tree, and without user data:
#   cmake -DPROFILE=<dir> -DVLX=<index> [-DGRAMMAR=<tsv>] -P deploy_test_profile.cmake
file(REMOVE_RECURSE ${PROFILE})
file(MAKE_DIRECTORY ${PROFILE}/tables ${PROFILE}/models)
get_filename_component(name ${VLX} NAME)
file(CREATE_LINK ${VLX} ${PROFILE}/tables/${name} SYMBOLIC)
string(REGEX REPLACE "[.]vlx$" ".aux-v1" sidecar "${VLX}")
if(EXISTS ${sidecar})
  get_filename_component(name ${sidecar} NAME)
  file(CREATE_LINK ${sidecar} ${PROFILE}/tables/${name} SYMBOLIC)
endif()
if(DEFINED GRAMMAR AND EXISTS ${GRAMMAR})
  file(CREATE_LINK ${GRAMMAR} ${PROFILE}/models/morla-grammar-v1.tsv SYMBOLIC)
endif()
