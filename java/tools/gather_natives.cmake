# Gathers the native library of every platform into one folder for the JAR,
# and fails when a platform's is missing (cmake -DOUT=DIR
# -DBUILDS=a|b|... -DPLATFORMS=p,q,... -P this file): each build's
# java/native/ folder is copied in as it is, and the platforms are listed
# beside them (org/zelkimport/native/platforms, a line each), which the
# loader names when none fits.
file(REMOVE_RECURSE "${OUT}")
string(REPLACE "|" ";" builds "${BUILDS}")
foreach(b IN LISTS builds)
  if(IS_DIRECTORY "${b}/java/native")
    file(COPY "${b}/java/native/" DESTINATION "${OUT}")
  endif()
endforeach()
string(REPLACE "," ";" platforms "${PLATFORMS}")
set(missing)
foreach(p IN LISTS platforms)
  file(GLOB found "${OUT}/org/zelkimport/native/${p}/*")
  if(NOT found)
    list(APPEND missing ${p})
  endif()
endforeach()
string(REPLACE ";" "\n" lines "${platforms}")
file(WRITE "${OUT}/org/zelkimport/native/platforms" "${lines}\n")
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "The JAR would lack the native library of ${missing}: build zelk_jni in "
          "the arm64, win32 and win64 builds first (java/tools/build_natives.sh, as "
          "scripts/run_tests.sh java does), and name their folders in ZELK_JAVA_*_BUILD")
endif()
