# The DL/I call's outside modules and what their tests need, included from testing/ after the
# IMS stand-ins are defined (the IMS modules of ims/ are named by their targets):
# - the stand-ins COBOLDLI and ACBTABLE in the stand-ins' directory, and the recording ZKIMSDCX
#   and DBX42LIT among the system stand-ins (testing/standins/imssys/NAME);
# - the fake application programs (apps/imsapp.h) and the program libraries UTILS.lbr, WKIMS.lbr
#   and ZKRMTIMS.lbr, one member each, in ${ZK_IMS_APP_DIR};
# - the test of these (ims_dli_test), with the IMS modules and the apps on COBPATH.
zk_ims_standin(COBOLDLI ${PROJECT_SOURCE_DIR}/testing/standins/ims/coboldli.cpp)
zk_ims_standin(ACBTABLE ${PROJECT_SOURCE_DIR}/testing/standins/ims/acbtable.cpp)
target_sources(ACBTABLE PRIVATE ${PROJECT_SOURCE_DIR}/testing/standins/ims/acbtable_exec.cpp)
zk_ims_standin(ZKIMSDCX ${PROJECT_SOURCE_DIR}/testing/standins/imssys/zkimsdcx.cpp SYSTEM)
# The recording DBX42LIT: target DBX42LIT_rec, since the module itself is target DBX42LIT.
zk_kit_module(DBX42LIT_rec SOURCES ${PROJECT_SOURCE_DIR}/testing/standins/imssys/dbx42lit.cpp
  OUTPUT_DIR ${ZK_IMS_SYSTEM_STANDIN_DIR}/DBX42LIT LINK zkrecord zkimsscript)
target_include_directories(DBX42LIT_rec PRIVATE ${PROJECT_SOURCE_DIR}/testing/standins/ims)
set_target_properties(DBX42LIT_rec PROPERTIES OUTPUT_NAME DBX42LIT SKIP_BUILD_RPATH OFF
  BUILD_RPATH "$ORIGIN/../..")
set(ZK_IMS_DLI_STANDINS COBOLDLI ACBTABLE ZKIMSDCX DBX42LIT_rec DBX42LIT)

set(ZK_IMS_APP_DIR ${CMAKE_BINARY_DIR}/testing/imsapps)
set(ims_apps IMSAPP1 IMSAPP2 IMSAPPE IMSAPPM IMSAPPA IMSAPPH IMSPROBE IMSAPPC)
foreach(app IN LISTS ims_apps)
  string(TOLOWER ${app} source)
  set(plain "")
  if(app STREQUAL "IMSAPPC")
    set(plain PLAIN)
  endif()
  zk_kit_module(${app} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ims/apps/${source}.cpp
    OUTPUT_DIR ${ZK_IMS_APP_DIR} LINK zkrecord zkimsscript ${plain})
  target_include_directories(${app} PRIVATE ${PROJECT_SOURCE_DIR}/testing/standins/ims)
  set_target_properties(${app} PROPERTIES SKIP_BUILD_RPATH OFF
    BUILD_RPATH "${CMAKE_BINARY_DIR}/standins")
endforeach()
foreach(lib UTILS WKIMS ZKRMTIMS)
  string(TOLOWER ${lib} desc)
  zk_lbr_fixture(${lib} ${CMAKE_CURRENT_SOURCE_DIR}/ims/apps/lbr/${desc}lib.desc ${ZK_IMS_APP_DIR})
  list(APPEND ims_apps lbr_fixture_${lib})
endforeach()

zk_ims_test(ims_dli_test ims/ims_dli_test.cpp)
add_dependencies(ims_dli_test ${ZK_IMS_DLI_STANDINS} ${ims_apps})
target_compile_definitions(ims_dli_test PRIVATE
  ZK_IMS_MODULE_PATH="${ZK_IMS_MODULE_DIR}:${ZK_IMS_APP_DIR}" ZK_IMS_APP_DIR="${ZK_IMS_APP_DIR}")

# The application entry driver ZKIMSEP (ims/interfaces) and its test, with two more fake programs:
# IMSAPPL, whose second entry name is longer than the driver's browse buffer, and DBUTIL.
foreach(app IMSAPPL DBUTIL)
  string(TOLOWER ${app} source)
  zk_kit_module(${app} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ims/apps/${source}.cpp
    OUTPUT_DIR ${ZK_IMS_APP_DIR} LINK zkrecord zkimsscript)
  target_include_directories(${app} PRIVATE ${PROJECT_SOURCE_DIR}/testing/standins/ims)
  set_target_properties(${app} PROPERTIES SKIP_BUILD_RPATH OFF
    BUILD_RPATH "${CMAKE_BINARY_DIR}/standins")
endforeach()
zk_ims_test(zkimsep_test ${PROJECT_SOURCE_DIR}/ims/interfaces/tests/zkimsep_test.cpp)
add_dependencies(zkimsep_test ZKIMSEP IMSAPPL DBUTIL codeset ${ZK_IMS_DLI_STANDINS}
  ${ZK_IMS_EXEC_STANDINS} ${ims_apps})
target_compile_definitions(zkimsep_test PRIVATE
  ZK_IMS_MODULE_PATH="${ZK_IMS_MODULE_DIR}:${ZK_IMS_APP_DIR}:${CMAKE_BINARY_DIR}/standins")
# ZKIMSEP binds these run-time entries from this process, which takes them from the static library.
target_link_options(zkimsep_test PRIVATE
  LINKER:--undefined=_zKgF811,--undefined=_zKgF813,--undefined=zK_eloc,--undefined=cobcancel
  LINKER:--undefined=cobgetfuncaddr,--undefined=CBL_GET_PROGRAM_INFO,--undefined=CBL_CALL)

# The application-interface forwarder ZKIMSCOB (ims/interfaces) and its test. The installed
# components' directories: ${ZK_IMSCOB_DIR}/ide holds UTILS.lbr, ${ZK_IMSCOB_DIR}/ims WKIMS.lbr,
# ZKRMTIMS.lbr and the fake program IMSAPPZ; the libraries' members take no parameters.
set(ZK_IMSCOB_DIR ${CMAKE_BINARY_DIR}/testing/imscob)
file(GLOB fwd_descs ${CMAKE_CURRENT_SOURCE_DIR}/ims/apps/lbrfwd/*.desc)
set(fwd_libs "")
foreach(lib UTILS WKIMS ZKRMTIMS)
  string(TOLOWER ${lib} desc)
  set(dir ${ZK_IMSCOB_DIR}/ims)
  if(lib STREQUAL "UTILS")
    set(dir ${ZK_IMSCOB_DIR}/ide)
  endif()
  add_custom_command(OUTPUT ${dir}/${lib}.lbr
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND gntwrite ${CMAKE_CURRENT_SOURCE_DIR}/ims/apps/lbrfwd/${desc}lib.desc ${dir}/${lib}.lbr
    DEPENDS gntwrite ${fwd_descs}
    VERBATIM)
  add_custom_target(lbr_fwd_${lib} ALL DEPENDS ${dir}/${lib}.lbr)
  list(APPEND fwd_libs lbr_fwd_${lib})
endforeach()
zk_kit_module(IMSAPPZ SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ims/apps/imsappz.cpp
  OUTPUT_DIR ${ZK_IMSCOB_DIR}/ims LINK zkrecord zkimsscript)
target_include_directories(IMSAPPZ PRIVATE ${PROJECT_SOURCE_DIR}/testing/standins/ims)
set_target_properties(IMSAPPZ PROPERTIES SKIP_BUILD_RPATH OFF
  BUILD_RPATH "${CMAKE_BINARY_DIR}/standins")
zk_ims_test(zkimscob_test ${PROJECT_SOURCE_DIR}/ims/interfaces/tests/zkimscob_test.cpp)
add_dependencies(zkimscob_test ZKIMSCOB IMSAPPZ ${fwd_libs})
target_compile_definitions(zkimscob_test PRIVATE ZK_IMS_MODULE_PATH="${ZK_IMS_MODULE_DIR}"
  ZK_IMSCOB_DIR="${ZK_IMSCOB_DIR}")
# ZKIMSCOB binds these run-time entries from this process, which takes them from the static library.
target_link_options(zkimscob_test PRIVATE
  LINKER:--undefined=CBL_GET_OS_INFO,--undefined=CBL_GET_INSTALL_DIR,--undefined=CBL_TOUPPER
  LINKER:--undefined=CBL_PROGRAM_DIR_SEARCH_SET,--undefined=_zKgCE,--undefined=_zKgF811
  LINKER:--undefined=_zKgF813)

# DLIAERX (ims/interfaces) and its test, over the real DLIAIBX, with the forwarder's program
# library WKIMS.lbr (whose member takes no parameters), which one case puts on COBPATH.
zk_ims_test(dliaerx_test ${PROJECT_SOURCE_DIR}/ims/interfaces/tests/dliaerx_test.cpp)
add_dependencies(dliaerx_test DLIAERX DLIAIBX ${ZK_IMS_DLI_STANDINS} lbr_fwd_WKIMS)
target_compile_definitions(dliaerx_test PRIVATE
  ZK_IMS_MODULE_PATH="${ZK_IMS_MODULE_DIR}" ZK_IMS_LIBRARY_DIR="${ZK_IMSCOB_DIR}/ims")
target_include_directories(dliaerx_test PRIVATE ${PROJECT_SOURCE_DIR}/ims/interfaces/tests)
# DLIAIBX binds these run-time entries from this process, which takes them from the static library.
target_link_options(dliaerx_test PRIVATE
  LINKER:--undefined=_zKgF813,--undefined=_zKgF811,--undefined=CBL_GET_PROGRAM_INFO)
