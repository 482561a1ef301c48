# tovaly cluster against a real scheduler: a one-node Slurm started in a temporary folder. It runs
# as root; where Slurm is not installed or the user is not root the test is skipped (exit 77).
add_test(NAME tst_cluster_slurm
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/slurm-batch.sh ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/fixtures)
set_tests_properties(tst_cluster_slurm PROPERTIES
    LABELS "integration;cluster" FIXTURES_REQUIRED speech RUN_SERIAL TRUE TIMEOUT 1200 SKIP_RETURN_CODE 77)
