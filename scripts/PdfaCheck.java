// Validates every PDF of the directories given with PDFBox's PDF/A-1b
// validator (Preflight), in one Java process: prints each invalid file with
// its first errors, then the count of valid files. Run by scripts/pdfa-check,
// which puts PDFBox on the class path.
//
//   java -cp CLASSPATH PdfaCheck.java [--recursive] [--errors N] DIR...
//
// Exit status: 0 every PDF valid (and at least one found), 1 a PDF is not
// valid or none was found, 2 wrong command line or a directory cannot be read.
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.apache.pdfbox.preflight.PreflightDocument;
import org.apache.pdfbox.preflight.ValidationResult;
import org.apache.pdfbox.preflight.ValidationResult.ValidationError;
import org.apache.pdfbox.preflight.exception.SyntaxValidationException;
import org.apache.pdfbox.preflight.parser.PreflightParser;

public class PdfaCheck {
    // The file's bytes as the validator's input. A file is opened through its
    // Path, which keeps the bytes of its name as the directory listed them:
    // a java.io.File would be made from the name decoded as text, and a name
    // that is no text in the locale's character set (a Windows-1252 letter
    // such as 0xE4) would then name no file.
    static final class PathSource implements javax.activation.DataSource {
        private final Path path;

        PathSource(Path path) {
            this.path = path;
        }

        public InputStream getInputStream() throws IOException {
            return Files.newInputStream(path);
        }

        public OutputStream getOutputStream() throws IOException {
            throw new IOException("read only");
        }

        public String getContentType() {
            return "application/pdf";
        }

        public String getName() {
            return path.getFileName().toString();
        }
    }

    static ValidationResult validate(Path file) throws IOException {
        PreflightParser parser = new PreflightParser(new PathSource(file));
        try {
            parser.parse();
            try (PreflightDocument document = parser.getPreflightDocument()) {
                document.validate();
                return document.getResult();
            }
        } catch (SyntaxValidationException e) {
            return e.getResult();
        }
    }

    public static void main(String[] args) {
        boolean recursive = false;
        int shown = 5;
        List<Path> dirs = new ArrayList<>();
        for (int i = 0; i < args.length; ++i) {
            if (args[i].equals("--recursive") || args[i].equals("-r")) {
                recursive = true;
            } else if (args[i].equals("--errors") && i + 1 < args.length) {
                shown = Integer.parseInt(args[++i]);
            } else if (args[i].startsWith("-")) {
                System.err.println("pdfa-check: unknown option " + args[i]);
                System.exit(2);
            } else {
                dirs.add(Path.of(args[i]));
            }
        }
        if (dirs.isEmpty()) {
            System.err.println("usage: pdfa-check [--recursive] [--errors N] DIR...");
            System.exit(2);
        }
        List<Path> files = new ArrayList<>();
        for (Path dir : dirs) {
            if (!Files.isDirectory(dir)) {
                System.err.println("pdfa-check: " + dir + " is not a directory");
                System.exit(2);
            }
            // Links are not followed: only the files of the directory are checked.
            try (Stream<Path> walk = recursive ? Files.walk(dir) : Files.list(dir)) {
                walk.filter(p -> Files.isRegularFile(p, java.nio.file.LinkOption.NOFOLLOW_LINKS))
                    .filter(p -> p.getFileName().toString().toLowerCase().endsWith(".pdf"))
                    .sorted()
                    .forEach(files::add);
            } catch (IOException | java.io.UncheckedIOException e) {
                System.err.println("pdfa-check: cannot list " + dir + ": " + e.getMessage());
                System.exit(2);
            }
        }
        int valid = 0;
        for (Path file : files) {
            List<String> errors = new ArrayList<>();
            try {
                ValidationResult result = validate(file);
                if (result.isValid()) {
                    ++valid;
                    continue;
                }
                for (ValidationError error : result.getErrorsList())
                    errors.add(error.getErrorCode() + " : " + error.getDetails());
            } catch (Exception e) {
                errors.add("cannot be read: " + e);
            }
            System.out.println("INVALID " + file);
            for (int i = 0; i < errors.size() && i < shown; ++i)
                System.out.println("  " + errors.get(i));
            if (errors.size() > shown)
                System.out.println("  ... " + (errors.size() - shown) + " more");
        }
        System.out.println(valid + " of " + files.size() + " PDF files are valid PDF/A-1b");
        System.exit(!files.isEmpty() && valid == files.size() ? 0 : 1);
    }
}
