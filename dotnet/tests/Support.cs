// What the suite's tests share: the library's case table, the command-line
// tool that every surface is held to, and the process's resident memory.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using System.Web.Script.Serialization;

namespace Zelk.Tests
{
    public sealed class Case
    {
        public string What;
        public string Packed;
        public string Text;   // null for a value that fails
        public string Reason; // the reason's name, null for one that decodes
        public override string ToString() { return What; }
    }

    public static class Support
    {
        static readonly Lazy<Case[]> cases = new Lazy<Case[]>(() =>
        {
            var json = (Dictionary<string, object>)new JavaScriptSerializer { MaxJsonLength = int.MaxValue }
                .DeserializeObject(File.ReadAllText(Environment("ZELK_CASES"), Encoding.UTF8));
            return ((object[])json["cases"]).Cast<Dictionary<string, object>>().Select(c => new Case
            {
                What = (string)c["what"],
                Packed = (string)c["packed"],
                Text = (string)c["text"],
                Reason = (string)c["reason"],
            }).ToArray();
        });

        public static Case[] Cases { get { return cases.Value; } }

        public static string Environment(string name)
        {
            string value = System.Environment.GetEnvironmentVariable(name);
            if (string.IsNullOrEmpty(value))
                throw new InvalidOperationException(name + " is not set (CTest sets it)");
            return value;
        }

        // Whether UTF-8 can carry the string as it is: no lone surrogate.
        public static bool Utf8Safe(string s)
        {
            for (int i = 0; i < s.Length; i++)
            {
                if (char.IsHighSurrogate(s[i]) && i + 1 < s.Length && char.IsLowSurrogate(s[i + 1]))
                    i++;
                else if (char.IsSurrogate(s[i]))
                    return false;
            }
            return true;
        }

        public sealed class Run
        {
            public int Status;
            public string Out;
            public string Err;
        }

        // zelkimport with ARGS, INPUT (UTF-8) as its input file.
        public static Run Tool(string input, params string[] args)
        {
            // In the working folder, the build tree's.
            string file = Path.GetFullPath("zelk-input-" + Guid.NewGuid().ToString("N"));
            File.WriteAllBytes(file, new UTF8Encoding(false).GetBytes(input));
            try
            {
                var start = new ProcessStartInfo(Environment("ZELKIMPORT"),
                    string.Join(" ", args.Select(Quote)) + " -i " + Quote(file))
                {
                    UseShellExecute = false,
                    RedirectStandardOutput = true,
                    RedirectStandardError = true,
                    StandardOutputEncoding = new UTF8Encoding(false),
                    StandardErrorEncoding = new UTF8Encoding(false),
                };
                using (var p = Process.Start(start))
                {
                    var err = p.StandardError.ReadToEndAsync();
                    string output = p.StandardOutput.ReadToEnd();
                    p.WaitForExit();
                    return new Run { Status = p.ExitCode, Out = output, Err = err.Result };
                }
            }
            finally
            {
                File.Delete(file);
            }
        }

        // The arguments are options and a path of the build tree: quotes
        // around them are enough.
        static string Quote(string arg)
        {
            if (arg.Contains("\"") || arg.Contains("\\"))
                throw new ArgumentException("an argument the tests do not quote: " + arg);
            return "\"" + arg + "\"";
        }

        // The tool's outputs, each ended by END.
        public static string[] Fields(string output, char end)
        {
            var fields = output.Split(end);
            return fields.Take(fields.Length - 1).ToArray();
        }

        // A JSON string of any units, lone surrogates too, in ASCII.
        public static string JsonString(string text)
        {
            var s = new StringBuilder("\"");
            foreach (char c in text)
            {
                if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
                    s.Append(c);
                else
                    s.Append("\\u").Append(((int)c).ToString("x4"));
            }
            return s.Append('"').ToString();
        }

        public static object ParseJson(string json)
        {
            return new JavaScriptSerializer { MaxJsonLength = int.MaxValue }.DeserializeObject(json);
        }

        // Resident memory, as the kernel counts it.
        public static long ResidentBytes()
        {
            foreach (string line in File.ReadAllLines("/proc/self/status"))
            {
                if (line.StartsWith("VmRSS:"))
                    return long.Parse(line.Substring(6).Trim().Split(' ')[0]) * 1024;
            }
            throw new InvalidOperationException("no VmRSS in /proc/self/status");
        }
    }
}
