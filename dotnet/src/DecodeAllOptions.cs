namespace Zelk
{
    /// <summary>What <see cref="ZelkImport.DecodeAll"/> does with a value
    /// that fails.</summary>
    public enum DecodeErrors
    {
        /// <summary>Throw a <see cref="ZelkDecodeException"/> for the first
        /// failing value in input order, with its
        /// <see cref="ZelkDecodeException.Index"/>.</summary>
        Throw = 0,
        /// <summary>Put null in its place.</summary>
        Null = 1,
    }

    /// <summary>How <see cref="ZelkImport.DecodeAll"/> decodes a list.</summary>
    public sealed class DecodeAllOptions
    {
        /// <summary>Threads to decode on, the calling one among them; 0 (the
        /// default) is one a processor.</summary>
        public int Jobs { get; set; }

        /// <summary>What a failing value gives; <see cref="DecodeErrors.Throw"/>
        /// unless set.</summary>
        public DecodeErrors Errors { get; set; }
    }
}
