# Installs the build into a fresh prefix and checks what a host gets: both programs, the ring
# reader header, which must compile on its own with no include path but the prefix, and the
# Python reader. Run with -DBUILD_DIR=... -DPREFIX=... -DCXX=...
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(file bin/sightline bin/earshot include/hostkit/frame_ring_reader.hpp
             share/hostkit/frame_ring_reader.py)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(WRITE "${PREFIX}/host.cpp" "#include <hostkit/frame_ring_reader.hpp>\n"
     "int main() { return hostkit::FrameRingReader::open(\"/nonexistent\").reader ? 1 : 0; }\n")
execute_process(COMMAND "${CXX}" -std=c++20 -Wall -Wextra -Werror -I "${PREFIX}/include"
                        "${PREFIX}/host.cpp" -o "${PREFIX}/host"
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the installed header does not compile on its own:\n${errors}")
endif()
execute_process(COMMAND "${PREFIX}/host" RESULT_VARIABLE status)
file(REMOVE_RECURSE "${PREFIX}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a missing ring file was not refused")
endif()
