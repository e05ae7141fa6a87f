// The .NET face of ZelkImport: each call is one call of the core's C
// interface, whose reasons become ZelkDecodeException (or the argument and
// memory exceptions .NET code expects).
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Runtime.Serialization.Json;

namespace Zelk
{
    /// <summary>Reads packed text (hexadecimal digits spelling a zlib stream
    /// whose two header bytes were left out, inflating to UTF-16LE text) back
    /// into text, and makes it. Every member may be called from any number of
    /// threads at once.</summary>
    public static unsafe class ZelkImport
    {
        /// <summary>The level <see cref="Encode"/> packs at unless told, the
        /// command-line tool's.</summary>
        public const int DefaultLevel = 6;

        /// <summary>The release of the native library loaded, such as "1.1.0".</summary>
        public static string Version
        {
            get { return Native.Ascii(Native.Version()); }
        }

        /// <summary>The text of a packed text, exactly as the library's
        /// <c>ReadString</c> reads it.</summary>
        /// <param name="packed">The packed text.</param>
        /// <returns>The text, unpaired surrogates as they were packed.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="packed"/> is null.</exception>
        /// <exception cref="ZelkDecodeException">It is not a valid packed text,
        /// or it holds U+0000 (<see cref="ZelkReason.HoldsNul"/>, with its
        /// position).</exception>
        /// <exception cref="OutOfMemoryException">Memory could not be had.</exception>
        public static string Decode(string packed)
        {
            if (packed == null)
                throw new ArgumentNullException(nameof(packed));
            Native.Text result = DecodeText(packed);
            if (result.Reason != 0)
                throw Failure(ref result, null);
            return Native.TakeUnits(ref result);
        }

        /// <summary>Decodes a packed text without throwing for one that is not
        /// valid.</summary>
        /// <param name="packed">The packed text; null fails.</param>
        /// <param name="text">The text, or null when it fails.</param>
        /// <returns>Whether the value decoded.</returns>
        /// <exception cref="OutOfMemoryException">Memory could not be had.</exception>
        public static bool TryDecode(string packed, out string text)
        {
            text = null;
            if (packed == null)
                return false;
            Native.Text result = DecodeText(packed);
            if (result.Reason == (int)ZelkReason.NoMemory)
                throw OutOfMemory();
            if (result.Reason != 0)
                return false;
            text = Native.TakeUnits(ref result);
            return true;
        }

        /// <summary>Decodes every value of a list on several threads; the texts
        /// come back in input order, a null value giving null.</summary>
        /// <param name="values">The packed texts.</param>
        /// <param name="options">Threads and what a failure gives; null for
        /// the defaults (one thread a processor, throw).</param>
        /// <returns>One text (or null) for each value, at its index.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="values"/> is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException">Jobs is below 0, or
        /// Errors is not one of <see cref="DecodeErrors"/>.</exception>
        /// <exception cref="ZelkDecodeException">With
        /// <see cref="DecodeErrors.Throw"/>: the first value, in input order,
        /// that fails, by its <see cref="ZelkDecodeException.Index"/>.</exception>
        /// <exception cref="OutOfMemoryException">Memory could not be had.</exception>
        public static string[] DecodeAll(IReadOnlyList<string> values, DecodeAllOptions options = null)
        {
            if (values == null)
                throw new ArgumentNullException(nameof(values));
            options = options ?? new DecodeAllOptions();
            if (options.Jobs < 0)
                throw new ArgumentOutOfRangeException(nameof(options), "Jobs must be 0 (one a processor) or more");
            if (options.Errors != DecodeErrors.Throw && options.Errors != DecodeErrors.Null)
                throw new ArgumentOutOfRangeException(nameof(options), "Errors must be Throw or Null");
            return new BatchCall(values).Run((uint)options.Jobs, options.Errors == DecodeErrors.Throw);
        }

        /// <summary>The packed text of a text: byte for byte what
        /// <c>zelkimport encode --level LEVEL</c> writes, in upper-case digits.</summary>
        /// <param name="text">The text (any UTF-16 units but U+0000).</param>
        /// <param name="level">0 (stored) to 9 (smallest).</param>
        /// <returns>The packed text.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="text"/> is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="level"/> is not 0 to 9.</exception>
        /// <exception cref="ArgumentException">The text holds U+0000, where a
        /// decoded text would end, or is too long to be read back.</exception>
        /// <exception cref="OutOfMemoryException">Memory could not be had.</exception>
        public static string Encode(string text, int level = DefaultLevel)
        {
            if (text == null)
                throw new ArgumentNullException(nameof(text));
            Native.Text result;
            fixed (char* units = text)
                Native.Encode16(units, (UIntPtr)text.Length, level, IntPtr.Zero, out result);
            switch ((ZelkReason)result.Reason)
            {
                case ZelkReason.Ok:
                    return Native.TakeBytes(ref result);
                case ZelkReason.BadArgument:
                    throw new ArgumentOutOfRangeException(nameof(level), level, "level must be 0 to 9");
                case ZelkReason.HoldsNul:
                    throw new ArgumentException(Message(result.Reason) + " at unit " + result.At, nameof(text));
                case ZelkReason.NoMemory:
                    throw OutOfMemory();
                default:
                    throw new ArgumentException(Message(result.Reason), nameof(text));
            }
        }

        /// <summary>What a value is and, for one that fails, exactly why: the
        /// fields of <c>zelkimport explain --json</c>.</summary>
        /// <param name="packed">The value.</param>
        /// <returns>The explanation.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="packed"/> is null.</exception>
        /// <exception cref="OutOfMemoryException">Memory could not be had.</exception>
        public static Explanation Explain(string packed)
        {
            if (packed == null)
                throw new ArgumentNullException(nameof(packed));
            Native.Text result;
            fixed (char* units = packed)
                Native.Explain16(units, (UIntPtr)packed.Length, Native.StringFlags, IntPtr.Zero, out result);
            if (result.Reason == (int)ZelkReason.NoMemory)
                throw OutOfMemory();
            if (result.Reason != 0)
                throw new InvalidOperationException(Message(result.Reason));
            string json = Native.TakeBytes(ref result);
            var reader = new DataContractJsonSerializer(typeof(Explanation));
            using (var stream = new MemoryStream(System.Text.Encoding.ASCII.GetBytes(json)))
            {
                var explanation = (Explanation)reader.ReadObject(stream);
                explanation.Json = json;
                return explanation;
            }
        }

        private static Native.Text DecodeText(string packed)
        {
            Native.Text result;
            fixed (char* units = packed)
                Native.Decode16(units, (UIntPtr)packed.Length, Native.StringFlags, IntPtr.Zero, out result);
            return result;
        }

        private static string Message(int reason)
        {
            return Native.Ascii(Native.ReasonMessage(reason));
        }

        private static OutOfMemoryException OutOfMemory()
        {
            return new OutOfMemoryException(Message((int)ZelkReason.NoMemory));
        }

        // A failed result holds no block.
        private static Exception Failure(ref Native.Text result, int? index)
        {
            var reason = (ZelkReason)result.Reason;
            if (reason == ZelkReason.NoMemory)
                return OutOfMemory();
            long? at = reason == ZelkReason.HoldsNul ? (long?)result.At.ToUInt64() : null;
            return new ZelkDecodeException(reason, at, index);
        }

        // One zelk_decode_batch: the values pinned where they are, the
        // results' blocks turned into strings on this thread as the core says
        // each piece is final, so that the strings are made while later
        // pieces decode.
        private sealed class BatchCall
        {
            private readonly IReadOnlyList<string> values;
            private readonly string[] texts;
            private readonly Native.Text[] results;
            private Exception failed;

            internal BatchCall(IReadOnlyList<string> values)
            {
                this.values = values;
                texts = new string[values.Count];
                results = new Native.Text[values.Count];
            }

            internal string[] Run(uint jobs, bool throwFirst)
            {
                int count = texts.Length;
                var pins = new GCHandle[count];
                var native = new Native.Value[count];
                Native.Ready ready = Take;
                try
                {
                    for (int i = 0; i < count; i++)
                    {
                        string value = values[i];
                        if (value == null)
                            continue;
                        pins[i] = GCHandle.Alloc(value, GCHandleType.Pinned);
                        native[i].Data = pins[i].AddrOfPinnedObject();
                        native[i].Length = (UIntPtr)value.Length;
                    }
                    var batch = new Native.Batch
                    {
                        Size = (uint)sizeof(Native.Batch),
                        Flags = Native.StringFlags | (throwFirst ? Native.BatchStopAtFailure : 0),
                        Jobs = jobs,
                        Ready = Marshal.GetFunctionPointerForDelegate(ready),
                    };
                    int status;
                    fixed (Native.Value* v = native)
                    fixed (Native.Text* r = results)
                        status = Native.DecodeBatch(v, (UIntPtr)count, ref batch, r);
                    GC.KeepAlive(ready);
                    if (failed != null)
                        throw failed;
                    if (status == (int)ZelkReason.NoMemory)
                        throw OutOfMemory();
                    for (int i = 0; i < count; i++)
                    {
                        if (results[i].Reason != 0 && (throwFirst || results[i].Reason == (int)ZelkReason.NoMemory))
                            throw Failure(ref results[i], i);
                    }
                    return texts;
                }
                finally
                {
                    for (int i = 0; i < count; i++)
                    {
                        if (pins[i].IsAllocated)
                            pins[i].Free();
                        if (results[i].Data != IntPtr.Zero)
                            Native.Free(results[i].Data);
                    }
                }
            }

            // Called by the core on the calling thread, so nothing may escape
            // it: the first exception is kept for Run to throw.
            private void Take(UIntPtr first, UIntPtr count, IntPtr context)
            {
                try
                {
                    int end = (int)first + (int)count;
                    for (int i = (int)first; i < end; i++)
                    {
                        if (results[i].Reason == 0 && results[i].Data != IntPtr.Zero)
                            texts[i] = Native.TakeUnits(ref results[i]);
                    }
                }
                catch (Exception e)
                {
                    if (failed == null)
                        failed = e;
                }
            }
        }
    }
}
