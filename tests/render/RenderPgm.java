// Renders the first page of each PDF given with PDFBox, as a grey PGM
// image beside it (NAME.pdf -> NAME.pdfbox.pgm), at the resolution given:
//   java -cp PDFBOX RenderPgm.java DPI FILE.pdf...
// One Java process for all files, for the glyph tests.
import java.awt.image.BufferedImage;
import java.io.BufferedOutputStream;
import java.io.OutputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import org.apache.pdfbox.pdmodel.PDDocument;
import org.apache.pdfbox.rendering.ImageType;
import org.apache.pdfbox.rendering.PDFRenderer;

public class RenderPgm {
    public static void main(String[] args) throws Exception {
        float dpi = Float.parseFloat(args[0]);
        for (int i = 1; i < args.length; ++i) {
            Path pdf = Path.of(args[i]);
            try (PDDocument document = PDDocument.load(Files.readAllBytes(pdf))) {
                BufferedImage image =
                    new PDFRenderer(document).renderImageWithDPI(0, dpi, ImageType.GRAY);
                String name = pdf.getFileName().toString().replaceAll("\\.pdf$", "");
                Path out = pdf.resolveSibling(name + ".pdfbox.pgm");
                try (OutputStream os = new BufferedOutputStream(Files.newOutputStream(out))) {
                    int w = image.getWidth(), h = image.getHeight();
                    os.write(("P5\n" + w + " " + h + "\n255\n").getBytes("US-ASCII"));
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            os.write(image.getRaster().getSample(x, y, 0));
                }
            }
        }
    }
}
