package org.zelkimport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** The native library is found in the JAR's resources, or where the user says, or named as missing. */
class LoaderTest {
    private static final String SAMPLE = "4B64486248660000049A0127";

    @TempDir
    Path tmp;

    /** Runs LoaderProbe in a JVM of its own with `options`, its temporary folder `tmp`. */
    private List<String> probe(String... options) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        command.add(Path.of(System.getProperty("java.home"), "bin", "java").toString());
        command.add("-Djava.io.tmpdir=" + tmp);
        command.addAll(List.of(options));
        command.addAll(List.of("-cp", System.getProperty("java.class.path"), LoaderProbe.class.getName(), SAMPLE));
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, p.waitFor(), out);
        return List.of(out.strip().split("\n"));
    }

    private long leftInTmp() throws IOException {
        try (Stream<Path> files = Files.list(tmp)) {
            return files.filter(f -> f.getFileName().toString().startsWith("zelkimport-")).count();
        }
    }

    @Test
    void copiedOnceToAFileOnlyTheUserCanRead() throws Exception {
        assertEquals(List.of("text abc", "copies 1 rwx------"), probe());
        assertEquals(0, leftInTmp(), "the copy is removed when the JVM exits");
    }

    @Test
    void loadedFromThePathTheUserSets() throws Exception {
        Path library = tmp.resolve("own").resolve("libzelkimport_jni.so");
        Files.createDirectories(library.getParent());
        try (InputStream in = NativeLibrary.class.getResourceAsStream("native/linux-x86_64/libzelkimport_jni.so")) {
            Files.copy(in, library, StandardCopyOption.REPLACE_EXISTING);
        }
        assertEquals(List.of("text abc", "copies 0 -"), probe("-D" + NativeLibrary.PATH_PROPERTY + "=" + library));
    }

    @Test
    void aPlatformWithoutALibraryIsNamed() throws Exception {
        List<String> out = probe("-Dos.arch=riscv64");
        assertEquals(1, out.size(), out.toString());
        assertTrue(out.get(0).startsWith("error java.lang.UnsatisfiedLinkError: "), out.get(0));
        assertTrue(out.get(0).contains("no native library for linux-riscv64"), out.get(0));
        assertTrue(out.get(0).contains(NativeLibrary.PATH_PROPERTY), out.get(0));
    }

    @Test
    void platformsInTheResourceFoldersWords() {
        assertEquals("linux-x86_64", NativeLibrary.platform());
        assertEquals(4, NativeLibrary.platforms().size(), NativeLibrary.platforms().toString());
        for (String platform : NativeLibrary.platforms()) {
            String resource = "native/" + platform + "/" + NativeLibrary.fileName(platform);
            assertTrue(NativeLibrary.class.getResource(resource) != null, "the JAR's resources lack " + resource);
        }
    }
}
