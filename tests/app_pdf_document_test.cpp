// PDF pages onto labels without a server: documents written by hand,
// rendered by poppler through the job's page path into memory, and the
// command stream read back with the preview's parser.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/pdf_document.h"
#include "tests/support/label_dots.h"
#include "tests/support/memory_sink.h"
#include "tests/support/run_process.h"
#include "tools/pdfgen/pdf_writer.h"
#include "tools/preview/label_stream.h"

namespace {

// A 4 x 6 in page with a black block 2 x 1 in, 1 in from its left and top.
PdfPage BlockPage()
{
  PdfPage page;
  page.content = FilledRectangle(72, 288, 144, 72);
  return page;
}

// The 4 x 6 in label at 203 dpi.
PdfLabel Label4x6(ImageScaling scaling = ImageScaling::kFit)
{
  return PdfLabel{812, 1218, 203, scaling};
}

// The 2 x 1 in label at 203 dpi.
PdfLabel Label2x1(ImageScaling scaling)
{
  return PdfLabel{406, 203, 203, scaling};
}

// What printing a document gave: whether it succeeded, why not, the
// labels written (pointing into bytes, held where a copy leaves them) and
// the poppler messages logged.
struct Printed {
  bool opened = false;
  bool ok = false;
  std::string why;
  std::shared_ptr<const std::string> bytes = std::make_shared<std::string>();
  ParsedStream stream;
  unsigned pageNumber = 0;
  std::vector<std::string> messages;
};

// Keeps one of poppler's messages.
void KeepMessage(void* context, const char* message)
{
  static_cast<std::vector<std::string>*>(context)->push_back(message);
}

// Stops the document after the page number that context points at.
bool StopAfter(void* context, unsigned page)
{
  return page < *static_cast<unsigned*>(context);
}

// Prints pdf onto label with the job's rendering and copies; stopAfter > 0
// stops the document after that page, as a cancelled job does.
Printed PrintPdf(const std::string& pdf, const PdfLabel& label,
                 Rendering rendering = Rendering::kThreshold, int copies = 1, unsigned stopAfter = 0)
{
  Printed printed;
  LabelJob job;
  SetBuiltInDefaults(job.doc);
  job.doc.width = 102;
  job.doc.height = 152;
  job.doc.mediaTracking = 1;
  job.copies = copies;
  job.policy = AppPagePolicy(rendering);
  const PdfLog log{KeepMessage, &printed.messages, 20};
  const PdfDocument document = OpenPdfData(pdf.data(), pdf.size(), log, printed.why);
  printed.opened = document != nullptr;
  if (!document)
    return printed;
  MemorySink sink;
  PdfPageDone done;
  if (stopAfter > 0)
    done = PdfPageDone{StopAfter, &stopAfter};
  printed.ok = PrintPdfPages(job, document, label, SinkFor(sink), log, done, printed.why);
  printed.bytes = std::make_shared<const std::string>(std::move(sink.bytes));
  printed.stream = ParseLabelStream(*printed.bytes);
  printed.pageNumber = job.pageNumber;
  return printed;
}

struct PlacementCase {
  const char* name;
  PdfPage page;
  PdfLabel label;
  DotBox expected;  // left, top, right, bottom of the dots
};

// Where a page's dots land on the label, for each way of placing it.
TEST(PdfDocument, PagesLandWherePlacementPutsThem)
{
  PdfPage turned = BlockPage();
  turned.rotate = 90;
  PdfPage half{144, 216, FilledRectangle(36, 144, 72, 36)};
  PdfPage landscape{432, 288, FilledRectangle(0, 216, 72, 72)};
  PdfPage centred{288, 432, FilledRectangle(108, 198, 72, 36)};
  PdfPage huge{14400, 14400, FilledRectangle(3600, 3600, 7200, 7200)};
  const PlacementCase cases[] = {
      {"page of the label's size", BlockPage(), Label4x6(), {203, 203, 608, 405}},
      {"page of half the size, scaled up", half, Label4x6(), {203, 203, 608, 405}},
      {"landscape page turned: its top along the left edge", landscape, Label4x6(),
       {0, 1015, 202, 1217}},
      {"page with /Rotate 90 turned back upright", turned, Label4x6(), {203, 203, 608, 405}},
      {"4 x 6 page fitted whole on 2 x 1: turned, centred", BlockPage(),
       Label2x1(ImageScaling::kFit), {101, 51, 151, 152}},
      {"4 x 6 page filling 2 x 1: turned, cut top and bottom", BlockPage(),
       Label2x1(ImageScaling::kFill), {68, 34, 135, 169}},
      {"4 x 6 page at its own size on 2 x 1: its middle", centred,
       Label2x1(ImageScaling::kNone), {102, 50, 304, 151}},
      {"200 x 200 in page fitted on 2 x 1", huge, Label2x1(ImageScaling::kFit), {152, 51, 253, 152}},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Printed printed = PrintPdf(WritePdf({c.page}), c.label);
    ASSERT_TRUE(printed.ok) << printed.why;
    ASSERT_FALSE(printed.stream.error) << printed.stream.error->message;
    ASSERT_EQ(printed.stream.labels.size(), 1u);
    ASSERT_EQ(printed.stream.labels[0].bitmaps.size(), 1u);
    const BitmapCommand& bitmap = printed.stream.labels[0].bitmaps[0];
    EXPECT_EQ(bitmap.widthBytes, (c.label.width + 7) / 8);
    EXPECT_EQ(bitmap.rows, c.label.height);
    const DotBox box = FindDots(bitmap);
    EXPECT_NEAR(box.left, c.expected.left, 2);
    EXPECT_NEAR(box.top, c.expected.top, 2);
    EXPECT_NEAR(box.right, c.expected.right, 2);
    EXPECT_NEAR(box.bottom, c.expected.bottom, 2);
    const double area = double(c.expected.right - c.expected.left + 1) *
                        double(c.expected.bottom - c.expected.top + 1);
    EXPECT_NEAR(double(box.dots), area, 0.03 * area);
  }
}

struct RefusalCase {
  const char* name;
  std::string pdf;
  PdfLabel label;
  bool opens;
  std::string why;
  std::size_t labelsWritten;
};

// Documents that cannot print end with a sentence that says why, and
// nothing of the page that failed is written.
TEST(PdfDocument, RefusedDocumentsSayWhy)
{
  const PdfPage tooLarge{20000, 20000, FilledRectangle(0, 0, 100, 100)};
  const RefusalCase cases[] = {
      {"not a PDF", "hello, printer\n", Label4x6(), false,
       "The document is not a PDF file that can be read.", 0},
      {"a PDF header and nothing else", "%PDF-1.4\n", Label4x6(), false,
       "The document is not a PDF file that can be read.", 0},
      {"page over 200 in a side", WritePdf({tooLarge}), Label4x6(), true,
       "Page 1 of the PDF document (277.8 x 277.8 in) is larger than the 200 x 200 in a PDF page "
       "can be.",
       0},
      {"second page over 200 in: the first prints", WritePdf({BlockPage(), tooLarge}), Label4x6(),
       true,
       "Page 2 of the PDF document (277.8 x 277.8 in) is larger than the 200 x 200 in a PDF page "
       "can be.",
       1},
      {"label over the 256 MiB ceiling", WritePdf({BlockPage()}), PdfLabel{20000, 14000, 203},
       true,
       "Page 1 (20000 x 14000 pixels) is too large for the printer: at most 256 MiB of raster a "
       "page.",
       0},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Printed printed = PrintPdf(c.pdf, c.label);
    EXPECT_EQ(printed.opened, c.opens);
    EXPECT_FALSE(printed.ok);
    EXPECT_EQ(printed.why, c.why);
    ASSERT_FALSE(printed.stream.error) << printed.stream.error->message;
    EXPECT_EQ(printed.stream.labels.size(), c.labelsWritten);
  }
}

// A document that needs a password to be opened is refused as such
// (ghostscript encrypts it).
TEST(PdfDocument, PasswordProtectedDocumentIsRefused)
{
  if (FindProgram("gs").empty())
    GTEST_SKIP() << "needs gs (Debian: ghostscript) to encrypt a PDF";
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/open.pdf", WritePdf({BlockPage()}));
  const ProcessResult made =
      RunTool(dir, "gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite",
                          "-sOwnerPassword=owner", "-sUserPassword=user",
                          "-sOutputFile=" + dir + "/locked.pdf", dir + "/open.pdf"});
  const std::string locked = ReadFile(dir + "/locked.pdf");
  RemoveTree(dir);
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  const Printed printed = PrintPdf(locked, Label4x6());
  EXPECT_FALSE(printed.opened);
  EXPECT_EQ(printed.why, "The PDF document is protected by a password.");
}

// A document with an empty page tree prints nothing and starts no page:
// the job's end says it has no pages.
TEST(PdfDocument, NoPagesPrintNothing)
{
  const Printed printed = PrintPdf(WritePdf({}), Label4x6());
  ASSERT_TRUE(printed.opened) << printed.why;
  EXPECT_TRUE(printed.ok) << printed.why;
  EXPECT_EQ(*printed.bytes, "");
  EXPECT_EQ(printed.pageNumber, 0u);
}

// A file cut short anywhere is refused with a reason or printed whole
// from what poppler recovers: never a part of a label.
TEST(PdfDocument, CutFilesAreRefusedOrPrintWholeLabels)
{
  const std::string whole = WritePdf({BlockPage(), BlockPage()});
  const std::size_t pageTreeEnd = whole.find("endobj", whole.find("/Type /Pages"));
  const std::size_t startxref = whole.find("startxref");
  ASSERT_NE(pageTreeEnd, std::string::npos);
  ASSERT_NE(startxref, std::string::npos);
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut) + " of " + std::to_string(whole.size()));
    const Printed result = PrintPdf(whole.substr(0, cut), Label4x6());
    ASSERT_FALSE(result.stream.error) << result.stream.error->message;
    if (!result.opened || !result.ok) {
      EXPECT_FALSE(result.why.empty());
      EXPECT_TRUE(result.bytes->empty());
    } else {
      EXPECT_GT(cut, pageTreeEnd);
      ASSERT_EQ(result.stream.labels.size(), 2u);
      for (const PrintedLabel& label : result.stream.labels)
        ExpectRectangleBitmap(label.bitmaps.at(0), 2);
    }
    // Only the pointer to the cross-reference table is missing: poppler
    // rebuilds it and both pages print.
    if (cut > startxref) {
      EXPECT_TRUE(result.ok) << result.why;
    }
    // Without its page tree a document has nothing to print.
    if (cut < pageTreeEnd) {
      EXPECT_FALSE(result.ok);
    }
  }
}

// Gray prints as the job's rendering asks: the threshold makes a mid gray
// solid, dithering keeps its tone.
TEST(PdfDocument, GrayFollowsTheRendering)
{
  const PdfPage gray{72, 72, "0.5 g 0 0 72 72 re f"};
  struct Row {
    Rendering rendering;
    double minShare, maxShare;  // of the label's dots
  };
  for (const Row row : {Row{Rendering::kThreshold, 0.99, 1.0}, Row{Rendering::kDither, 0.35, 0.65}}) {
    SCOPED_TRACE(row.rendering == Rendering::kDither ? "dither" : "threshold");
    const Printed printed = PrintPdf(WritePdf({gray}), PdfLabel{128, 128, 203}, row.rendering);
    ASSERT_TRUE(printed.ok) << printed.why;
    ASSERT_EQ(printed.stream.labels.size(), 1u);
    const double share = double(FindDots(printed.stream.labels[0].bitmaps.at(0)).dots) / (128.0 * 128.0);
    EXPECT_GE(share, row.minShare);
    EXPECT_LE(share, row.maxShare);
  }
}

// Each page is one label with the job's copies; a document stopped after
// a page (a cancelled job) writes no more.
TEST(PdfDocument, PagesAreLabelsWithTheJobsCopies)
{
  PdfPage second{288, 432, FilledRectangle(0, 0, 72, 72)};
  const std::string pdf = WritePdf({BlockPage(), second, BlockPage()});
  const Printed all = PrintPdf(pdf, Label4x6(), Rendering::kThreshold, 3);
  ASSERT_TRUE(all.ok) << all.why;
  ASSERT_EQ(all.stream.labels.size(), 3u);
  for (const PrintedLabel& label : all.stream.labels)
    EXPECT_EQ(label.copies, 3);
  const DotBox corner = FindDots(all.stream.labels[1].bitmaps.at(0));
  EXPECT_NEAR(corner.left, 0, 1);
  EXPECT_NEAR(corner.bottom, 1217, 1);

  const Printed stopped = PrintPdf(pdf, Label4x6(), Rendering::kThreshold, 1, 2);
  EXPECT_TRUE(stopped.ok) << stopped.why;
  EXPECT_EQ(stopped.stream.labels.size(), 2u);
}

// Text in a standard font the file does not embed prints where the page
// sets it: poppler finds the font or one like it.
TEST(PdfDocument, TextInAStandardFontPrints)
{
  const PdfPage text{288, 432, "BT /F1 28 Tf 72 240 Td (KQ212 sample) Tj ET"};
  const Printed printed = PrintPdf(WritePdf({text}), Label4x6());
  ASSERT_TRUE(printed.ok) << printed.why;
  ASSERT_EQ(printed.stream.labels.size(), 1u);
  const DotBox box = FindDots(printed.stream.labels[0].bitmaps.at(0));
  // The baseline 192 pt from the top (541 dots), capitals 20 pt high,
  // from 1 in across; the "p" descends below the baseline.
  EXPECT_NEAR(box.left, 203, 6);
  EXPECT_NEAR(box.top, 484, 8);
  EXPECT_NEAR(box.bottom, 541 + 16, 8);
  EXPECT_GT(box.right, 203 + 400);
  EXPECT_LT(box.right, 812);
  EXPECT_GT(box.dots, 3000u);
}

// poppler's complaints about a broken page reach the job's log, at most
// the log's limit of them and a line that counts the rest.
TEST(PdfDocument, ReaderMessagesAreLoggedWithinTheLimit)
{
  std::string content;
  for (int i = 0; i < 200; ++i)
    content += "nonsense ";
  const Printed printed = PrintPdf(WritePdf({PdfPage{72, 72, content}}), PdfLabel{64, 64, 203});
  EXPECT_TRUE(printed.ok) << printed.why;
  ASSERT_EQ(printed.messages.size(), 21u);
  EXPECT_NE(printed.messages[0].find("nonsense"), std::string::npos) << printed.messages[0];
  EXPECT_EQ(printed.messages[20], "PDF: 180 more messages from the PDF reader not logged.");
}

}  // namespace
