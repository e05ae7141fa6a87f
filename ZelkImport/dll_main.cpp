/*
 * dll_main.cpp - the module entry of ZelkImport.dll. The library keeps no
 * state, so there is nothing to set up or tear down for any notification.
 */
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
