package example;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.stream.Collectors;

import org.zelkimport.ZelkDecodeException;
import org.zelkimport.ZelkImport;

/**
 * Decodes the packed texts of standard input, a line each, as a program
 * that uses the package would: one at a time, and the whole list on the
 * batch decoder, and says so where the two differ.
 */
public class Consumer {
    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        List<String> packed = in.lines().collect(Collectors.toList());
        List<String> all = ZelkImport.decodeAll(packed);
        PrintStream out = new PrintStream(System.out, false, StandardCharsets.UTF_8);
        for (int i = 0; i < packed.size(); i++) {
            String text;
            try {
                text = ZelkImport.decode(packed.get(i));
            } catch (ZelkDecodeException e) {
                text = "! " + e.reason();
            }
            if (all.get(i) == null ? !text.startsWith("! ") : !all.get(i).equals(text)) {
                throw new AssertionError("decodeAll differs from decode at " + i);
            }
            out.println(text);
        }
        out.flush();
        System.err.println("zelkimport " + ZelkImport.version());
    }
}
