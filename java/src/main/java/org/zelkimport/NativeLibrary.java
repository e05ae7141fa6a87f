package org.zelkimport;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.List;
import java.util.Locale;
import java.util.stream.Collectors;

/**
 * Finds and loads the native library once per class loader. The JAR carries
 * one build a platform under {@code org/zelkimport/native/<platform>/}; the
 * JVM can only load a library from a file, so the one for this platform is
 * copied to a temporary file only this user can read, and loaded from
 * there. A user who ships the library apart (or builds it) names the file
 * with {@value #PATH_PROPERTY} instead.
 */
final class NativeLibrary {
    static final String PATH_PROPERTY = "zelkimport.library.path";

    private NativeLibrary() {}

    static void load() {
        String path = System.getProperty(PATH_PROPERTY);
        if (path != null && !path.isEmpty()) {
            System.load(Path.of(path).toAbsolutePath().toString());
            return;
        }
        String platform = platform();
        String file = fileName(platform);
        String resource = "native/" + platform + "/" + file;
        try (InputStream in = NativeLibrary.class.getResourceAsStream(resource)) {
            if (in == null) {
                throw new UnsatisfiedLinkError("ZelkImport has no native library for " + platform
                        + " (os.name=" + System.getProperty("os.name") + ", os.arch="
                        + System.getProperty("os.arch") + "); this JAR carries "
                        + String.join(", ", platforms()) + "; set -D" + PATH_PROPERTY
                        + "=FILE to load one built for this platform");
            }
            Path copy = privateTempFile(file);
            copy.toFile().deleteOnExit();
            // Into the file made for it: replacing it would lose its permissions.
            try (OutputStream out = Files.newOutputStream(copy)) {
                in.transferTo(out);
            }
            System.load(copy.toString());
        } catch (IOException e) {
            throw new UncheckedIOException("ZelkImport: cannot copy its native library for "
                    + platform + " out of the JAR", e);
        }
    }

    /** The platforms the JAR carries a library for, as its build listed them. */
    static List<String> platforms() {
        try (InputStream in = NativeLibrary.class.getResourceAsStream("native/platforms")) {
            if (in == null) {
                return List.of();
            }
            return new String(in.readAllBytes(), StandardCharsets.US_ASCII).lines()
                    .filter(l -> !l.isEmpty()).collect(Collectors.toList());
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    /** This JVM's platform in the resource folders' words, or its own words when none fits. */
    static String platform() {
        String os = System.getProperty("os.name", "").toLowerCase(Locale.ROOT);
        String arch = System.getProperty("os.arch", "").toLowerCase(Locale.ROOT);
        String osWord = os.startsWith("windows") ? "windows" : os.startsWith("linux") ? "linux" : os;
        String archWord;
        switch (arch) {
            case "amd64":
            case "x86_64":
                archWord = "x86_64";
                break;
            case "x86":
            case "i386":
            case "i486":
            case "i586":
            case "i686":
                archWord = "x86";
                break;
            case "aarch64":
            case "arm64":
                archWord = "aarch64";
                break;
            default:
                archWord = arch;
        }
        return osWord.replace(' ', '_') + "-" + archWord;
    }

    static String fileName(String platform) {
        return platform.startsWith("windows-") ? "zelkimport_jni.dll" : "libzelkimport_jni.so";
    }

    private static Path privateTempFile(String file) throws IOException {
        String suffix = "-" + file;
        if (FileSystems.getDefault().supportedFileAttributeViews().contains("posix")) {
            return Files.createTempFile("zelkimport-", suffix,
                    PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        }
        // Windows: a new file in the user's own temporary folder.
        return Files.createTempFile("zelkimport-", suffix);
    }
}
