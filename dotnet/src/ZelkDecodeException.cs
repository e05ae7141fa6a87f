// The one error of a value that has no text: its reason's number, code,
// name and message all come from the core's table.
using System;

namespace Zelk
{
    /// <summary>A value is not a packed text that ZelkImport can read.</summary>
    /// <remarks>The <see cref="Exception.Message"/> is the words every
    /// ZelkImport front end gives for <see cref="Reason"/> (for
    /// <see cref="ZelkImport.DecodeAll"/>, after "value N: ").</remarks>
    public class ZelkDecodeException : Exception
    {
        /// <summary>Why the value has no text.</summary>
        public ZelkReason Reason { get; }

        /// <summary>The reason as an identifier that is never reworded, such as
        /// "CHECKSUM_MISMATCH".</summary>
        public string Code { get; }

        /// <summary>The reason's short name, such as "checksum mismatch": the
        /// name the command-line tool, the Python and Node.js packages and the
        /// SQL functions give.</summary>
        public string ReasonName { get; }

        /// <summary>Where the reason points, in UTF-16 units of the value (for
        /// <see cref="ZelkReason.HoldsNul"/>: the U+0000); null where it points
        /// nowhere.</summary>
        public long? Position { get; }

        /// <summary>The value's index in the list given to
        /// <see cref="ZelkImport.DecodeAll"/>; null for a single value.</summary>
        public int? Index { get; }

        internal ZelkDecodeException(ZelkReason reason, long? position, int? index)
            : base(MessageOf(reason, index))
        {
            Reason = reason;
            Code = Native.Ascii(Native.ReasonCode((int)reason));
            ReasonName = Native.Ascii(Native.ReasonName((int)reason));
            Position = position;
            Index = index;
        }

        private static string MessageOf(ZelkReason reason, int? index)
        {
            string message = Native.Ascii(Native.ReasonMessage((int)reason));
            return index.HasValue ? "value " + index.Value + ": " + message : message;
        }
    }
}
