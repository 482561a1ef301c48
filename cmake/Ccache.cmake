# Use ccache when it is installed. The settings let one cache serve several checkouts of the tree
# and tolerate the precompiled headers.
find_program(TOVALY_CCACHE ccache)
if(TOVALY_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_CXX_COMPILER_LAUNCHER
        ${CMAKE_COMMAND} -E env
        CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
        CCACHE_NOHASHDIR=1
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${TOVALY_CCACHE})
endif()
