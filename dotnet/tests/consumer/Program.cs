// A program a user writes against the ZelkImport package: each line it
// prints is checked by consumer.sh.
using System;
using Zelk;

class Program
{
    static int Main()
    {
        Console.WriteLine(ZelkImport.Decode("4B64486248660000049A0127"));
        try
        {
            ZelkImport.Decode("4B64486248660000049A0128");
        }
        catch (ZelkDecodeException e)
        {
            Console.WriteLine(e.Reason + " " + e.Code + ": " + e.Message);
        }
        string packed = ZelkImport.Encode("Grüße, 世界 😀", 9);
        string text;
        Console.WriteLine(ZelkImport.TryDecode(packed, out text) && text == "Grüße, 世界 😀");
        var all = ZelkImport.DecodeAll(new[] { packed, "4B64486248660000049A01", null }, new DecodeAllOptions { Errors = DecodeErrors.Null });
        Console.WriteLine((all[0] == text) + " " + (all[1] == null) + " " + (all[2] == null));
        Console.WriteLine(ZelkImport.Explain("4B64486248660000049A01").Reason);
        Console.WriteLine(ZelkImport.Version);
        return 0;
    }
}
