# The command-line program: its argument rules, and the real program against the stand-ins.
tovaly_add_test(tst_clicommandparser SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_clicommandparser.cpp
    LIBRARIES tovaly_cli)
tovaly_add_test(tst_cli SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cli.cpp
    LABELS integration FIXTURES "speech;media;faces" TIMEOUT 600)
add_dependencies(tst_cli tovaly whisper-cli tovaly-localservice tovaly_fakes)
tovaly_add_test(tst_localstandin SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_localstandin.cpp
    LABELS integration TIMEOUT 120)
add_dependencies(tst_localstandin tovaly-localservice)
tovaly_add_test(tst_batchunit SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_batchunit.cpp
    LIBRARIES tovaly_cli LABELS integration TIMEOUT 300)
add_dependencies(tst_batchunit tovaly tovaly-localservice)
# A real one-node Slurm in a temporary folder (root only; skipped where Slurm is not installed).
add_test(NAME tst_cluster_slurm
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/cluster/slurm-batch.sh ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/fixtures)
set_tests_properties(tst_cluster_slurm PROPERTIES
    LABELS "integration;cluster" FIXTURES_REQUIRED speech RUN_SERIAL TRUE TIMEOUT 1200 SKIP_RETURN_CODE 77)
