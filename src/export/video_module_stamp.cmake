# Writes the modules' stamp into OUTPUT as ZELTRAN_MODULE_STAMP (also named
# ZELTRAN_VIDEO_MODULE_STAMP):
# PREFIX (the version, the compiler, the build type) and "code" with the
# first 16 hex digits of a SHA-256 of FLAGS and of every header under
# SOURCE_DIR/src, each with its path. The program and the module pass C++
# types to each other, declared in those headers and laid out by those
# flags, so a module built from other headers is refused, whether the tree
# came from git or from a tarball. Rewrites OUTPUT only when it changes.
#   cmake -DSOURCE_DIR=... -DPREFIX=... -DFLAGS=... -DOUTPUT=... -P video_module_stamp.cmake
file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.h)
list(SORT headers)
set(text "${FLAGS}\n")
foreach(header ${headers})
  file(SHA256 ${SOURCE_DIR}/${header} digest)
  string(APPEND text "${header} ${digest}\n")
endforeach()
string(SHA256 digest "${text}")
string(SUBSTRING ${digest} 0 16 code)
set(content "// Written by video_module_stamp.cmake.\n#define ZELTRAN_VIDEO_MODULE_STAMP \"${PREFIX} code ${code}\"\n#define ZELTRAN_MODULE_STAMP ZELTRAN_VIDEO_MODULE_STAMP\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${content}")
