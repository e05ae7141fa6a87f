# Fails the JAR's build when a platform's native library is missing from the
# folder gathered for it (cmake -DDIR=... -DPLATFORMS=a,b,... -P this file).
string(REPLACE "," ";" platforms "${PLATFORMS}")
set(missing)
foreach(p IN LISTS platforms)
  file(GLOB found "${DIR}/${p}/*")
  if(NOT found)
    list(APPEND missing ${p})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "The JAR would lack the native library of ${missing}: build zelk_jni in "
          "those presets first (arm64, win32, win64), as scripts/run_tests.sh java does, "
          "and name their folders in ZELK_JAVA_OTHER_BUILDS")
endif()
