/*
 * jni_md.h for the Windows cross builds. jni.h itself is the same on every
 * platform and comes from the build machine's JDK; what it leaves to this
 * header is the machine's part: how a native method is exported and called
 * (a Windows JVM calls it __stdcall, which only 32-bit x86 tells apart) and
 * the sizes of jint, jlong and jbyte. Java fixes those sizes on every
 * machine, so they are spelled here in types of that size on both Windows
 * ABIs (long is 32 bits there, long long 64).
 */
#ifndef ZELK_JNI_MD_H
#define ZELK_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
