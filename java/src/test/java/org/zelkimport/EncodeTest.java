package org.zelkimport;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;

/** encode writes byte for byte what zelkimport encode writes, at every level. */
class EncodeTest {
    /** Texts of every length class the packer treats apart, and units UTF-8 cannot carry. */
    static List<String> texts() {
        List<String> texts = new ArrayList<>(TextTest.TEXTS);
        texts.add("");
        texts.add("abc");
        Random random = new Random(33);
        for (int length : new int[] {1, 2, 20, 100, 255, 256, 400, 1023, 1024, 5000, 12_288, 12_289, 40_000}) {
            StringBuilder prose = new StringBuilder();
            StringBuilder mixed = new StringBuilder();
            while (prose.length() < length) {
                prose.append("import field ").append(random.nextInt(1000)).append(' ');
            }
            for (int i = 0; i < length; i++) {
                mixed.append((char) (random.nextBoolean() ? 'a' + random.nextInt(3) : 1 + random.nextInt(0xFFFE)));
            }
            texts.add(prose.substring(0, length));
            texts.add(mixed.toString());
            texts.add("a".repeat(length));
        }
        return texts;
    }

    @Test
    void eachLevelAsTheCommandLineHostWritesIt() {
        List<String> texts = texts();
        String input = texts.stream().map(Cli::jsonString).collect(Collectors.joining("\n", "", "\n"));
        for (int level = 0; level <= 9; level++) {
            Cli.Run cli = Cli.run(List.of("encode", "--json", "--level", Integer.toString(level)), input);
            assertEquals(0, cli.status(), cli.err());
            List<String> expected = cli.outLines();
            assertEquals(texts.size(), expected.size());
            for (int i = 0; i < texts.size(); i++) {
                assertEquals(expected.get(i), ZelkImport.encode(texts.get(i), level),
                        "level " + level + ", text " + i + " of " + texts.get(i).length() + " units");
            }
        }
        assertEquals(Cli.run(List.of("encode", "--json"), input).outLines(),
                texts.stream().map(ZelkImport::encode).collect(Collectors.toList()));
    }
}
