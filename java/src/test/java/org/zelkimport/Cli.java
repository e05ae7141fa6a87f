package org.zelkimport;

import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CompletableFuture;

/** The command-line host the tests hold the binding to (-Dzelk.cli). */
final class Cli {
    private Cli() {}

    /** What a run wrote and how it ended. */
    record Run(String out, String err, int status) {
        List<String> outLines() {
            return lines(out);
        }

        List<String> errLines() {
            return lines(err);
        }

        private static List<String> lines(String s) {
            if (s.isEmpty()) {
                return List.of();
            }
            return Arrays.asList(s.substring(0, s.endsWith("\n") ? s.length() - 1 : s.length()).split("\n", -1));
        }
    }

    static Path path() {
        String cli = System.getProperty("zelk.cli", "");
        assumeTrue(!cli.isEmpty(), "no -Dzelk.cli: the comparisons with zelkimport are skipped");
        return Path.of(cli);
    }

    /** Runs zelkimport with `args` and `stdin` (UTF-8). */
    static Run run(List<String> args, String stdin) {
        List<String> command = new ArrayList<>();
        command.add(path().toString());
        command.addAll(args);
        try {
            Process p = new ProcessBuilder(command).start();
            CompletableFuture<byte[]> out = CompletableFuture.supplyAsync(() -> readAll(p.getInputStream()));
            CompletableFuture<byte[]> err = CompletableFuture.supplyAsync(() -> readAll(p.getErrorStream()));
            try (var in = p.getOutputStream()) {
                in.write(stdin.getBytes(StandardCharsets.UTF_8));
            }
            int status = p.waitFor();
            return new Run(new String(out.join(), StandardCharsets.UTF_8),
                    new String(err.join(), StandardCharsets.UTF_8), status);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IllegalStateException(e);
        }
    }

    private static byte[] readAll(InputStream in) {
        try (in; ByteArrayOutputStream b = new ByteArrayOutputStream()) {
            in.transferTo(b);
            return b.toByteArray();
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    /** A text as one JSON string of ASCII, every other unit escaped (lone surrogates too). */
    static String jsonString(CharSequence s) {
        StringBuilder b = new StringBuilder("\"");
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c == '"' || c == '\\') {
                b.append('\\').append(c);
            } else if (c < 0x20 || c > 0x7E) {
                b.append(String.format("\\u%04x", (int) c));
            } else {
                b.append(c);
            }
        }
        return b.append('"').toString();
    }

    static Path tempFile(String content) {
        try {
            Path f = Files.createTempFile("zelk-test-", ".txt");
            f.toFile().deleteOnExit();
            Files.writeString(f, content, StandardCharsets.UTF_8);
            return f;
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }
}
