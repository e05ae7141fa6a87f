// The core's C interface (zelk_core.h), declared once for every platform:
// ZelkImportCore.dll on Windows, libZelkImportCore.so elsewhere (by its
// SONAME through ZelkImport.dll.config under mono). Every function is
// __cdecl on Windows, 32- and 64-bit alike, and takes its texts as pointers
// and counts: no string is marshalled, so UTF-16 goes in and out as the
// units themselves and a U+0000 reaches the core, which refuses it by its
// position instead of taking it for the end.
using System;
using System.Runtime.InteropServices;

namespace Zelk
{
    internal static unsafe class Native
    {
        internal const string Library = "ZelkImportCore";

        // Decode flags and batch flags of zelk_core.h. A .NET string's
        // units are followed by a zero unit, in mono and in .NET alike (what
        // `fixed` and a pinned handle point at), so the core may read them
        // where they are.
        internal const uint ToUtf16 = 0x0;
        internal const uint Terminated = 0x400;
        internal const uint StringFlags = ToUtf16 | Terminated;
        internal const uint BatchStopAtFailure = 0x2000;
        internal const uint TextAbsent = 16;

        // zelk_text: every size_t as UIntPtr, so one layout serves 32- and
        // 64-bit processes.
        [StructLayout(LayoutKind.Sequential)]
        internal struct Text
        {
            internal IntPtr Data;
            internal UIntPtr Length;
            internal int Reason;
            internal int Warning;
            internal UIntPtr At;
            internal uint Unit;
            internal uint Shape;
            internal UIntPtr Replaced;
            internal int Verdict;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct Value
        {
            internal IntPtr Data;
            internal UIntPtr Length;
        }

        [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
        internal delegate void Ready(UIntPtr first, UIntPtr count, IntPtr context);

        [StructLayout(LayoutKind.Sequential)]
        internal struct Batch
        {
            internal uint Size;
            internal uint Flags;
            internal uint Jobs;
            internal UIntPtr Piece;
            internal IntPtr Stop;
            internal IntPtr Ready;
            internal IntPtr Context;
        }

        [DllImport(Library, EntryPoint = "zelk_version", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern IntPtr Version();

        [DllImport(Library, EntryPoint = "zelk_reason_code", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern IntPtr ReasonCode(int reason);

        [DllImport(Library, EntryPoint = "zelk_reason_name", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern IntPtr ReasonName(int reason);

        [DllImport(Library, EntryPoint = "zelk_reason_message", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern IntPtr ReasonMessage(int reason);

        [DllImport(Library, EntryPoint = "zelk_free", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern void Free(IntPtr block);

        [DllImport(Library, EntryPoint = "zelk_decode16", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int Decode16(char* packed, UIntPtr count, uint flags, IntPtr hooks, out Text result);

        [DllImport(Library, EntryPoint = "zelk_encode16", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int Encode16(char* text, UIntPtr count, int level, IntPtr hooks, out Text result);

        [DllImport(Library, EntryPoint = "zelk_explain16", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int Explain16(char* packed, UIntPtr count, uint flags, IntPtr hooks, out Text result);

        [DllImport(Library, EntryPoint = "zelk_decode_batch", CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        internal static extern int DecodeBatch(Value* values, UIntPtr count, ref Batch batch, Text* results);

        // The core's static strings are ASCII.
        internal static string Ascii(IntPtr s)
        {
            return Marshal.PtrToStringAnsi(s);
        }

        // A decoded text's units, or the ASCII bytes of digits or JSON,
        // become the string, and the block goes back to the core that made
        // it.
        internal static string TakeUnits(ref Text text)
        {
            return Take(ref text, false);
        }

        internal static string TakeBytes(ref Text text)
        {
            return Take(ref text, true);
        }

        private static string Take(ref Text text, bool bytes)
        {
            IntPtr data = text.Data;
            text.Data = IntPtr.Zero;
            try
            {
                ulong length = text.Length.ToUInt64();
                if (length > int.MaxValue)
                    throw new OutOfMemoryException("the result is longer than a .NET string can be");
                return bytes ? System.Text.Encoding.ASCII.GetString((byte*)data, (int)length)
                             : new string((char*)data, 0, (int)length);
            }
            finally
            {
                Free(data);
            }
        }
    }
}
