package org.zelkimport;

import com.google.gson.Gson;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/** The library's case table (tests/fixtures/cases.json, -Dzelk.cases), which every binding reads. */
final class Cases {
    /** One row: what it shows, the packed text, its text or null, and the reason's name or null. */
    static final class Case {
        String what;
        String packed;
        String text;
        String reason;

        @Override
        public String toString() {
            return what;
        }
    }

    private static final class Table {
        List<Case> cases;
    }

    private static List<Case> all;

    private Cases() {}

    static synchronized List<Case> all() {
        if (all == null) {
            try {
                String json = Files.readString(Path.of(System.getProperty("zelk.cases")), StandardCharsets.UTF_8);
                all = List.copyOf(new Gson().fromJson(json, Table.class).cases);
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
        }
        return all;
    }
}
