package org.zelkimport;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.stream.Stream;

/**
 * LoaderTest's child JVM: decodes its argument from two threads and says
 * what it made in its temporary folder ("text ...", "copies N PERMISSIONS"),
 * or what stopped the loading ("error ...").
 */
public final class LoaderProbe {
    private LoaderProbe() {}

    public static void main(String[] args) throws Exception {
        // A second thread loads at the same time. Whichever of the two gets
        // to the loading first meets its error; the other is told only that
        // the class could not be initialized, so the first error is said.
        Throwable[] seen = new Throwable[1];
        Thread other = new Thread(() -> ZelkImport.tryDecode(args[0]));
        other.setUncaughtExceptionHandler((t, e) -> seen[0] = e);
        other.start();
        try {
            String text = ZelkImport.decode(args[0]);
            other.join();
            System.out.println("text " + text);
        } catch (Throwable e) {
            other.join();
            Throwable first = e instanceof NoClassDefFoundError && seen[0] != null ? seen[0] : e;
            System.out.println("error " + first.getClass().getName() + ": " + first.getMessage());
            return;
        }
        Path tmp = Path.of(System.getProperty("java.io.tmpdir"));
        try (Stream<Path> files = Files.list(tmp)) {
            Path[] copies = files.filter(f -> f.getFileName().toString().startsWith("zelkimport-"))
                    .toArray(Path[]::new);
            String permissions = copies.length == 0 ? "-" : perms(copies[0]);
            System.out.println("copies " + copies.length + " " + permissions);
        }
    }

    private static String perms(Path p) throws IOException {
        return PosixFilePermissions.toString(Files.getPosixFilePermissions(p));
    }
}
