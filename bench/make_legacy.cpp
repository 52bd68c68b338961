// Writes WordPerfect and Write documents for the timing script and fuzz seeds.
//
//   make_legacy wpd|wpo|wri OUT MB
//
// wpd is a plain WordPerfect 6 document, wpo the same inside a PerfectOffice container,
// wri a Write document. MB megabytes of generated prose (0: one small document that uses
// every function group or property the readers know).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "builders/WpdWriter.h"
#include "builders/WriWriter.h"

using namespace vextrel::builders;

namespace {

// The seed is fixed and std::mt19937 yields the same sequence everywhere, so each run gives the
// same 5000 words of 1 to 9 letters. Some words occur more than once. Changing the seed, or the
// number or order of draws, changes the generated documents.
std::vector<std::string> Words() {
  std::mt19937 rng(7);
  std::vector<std::string> w;
  for (int i = 0; i < 5000; ++i) {
    std::string s;
    const int n = 1 + static_cast<int>(rng() % 9);
    for (int k = 0; k < n; ++k) s.push_back("etaoinshrdlucmfwypvbgkqjxz"[rng() % 26]);
    w.push_back(s);
  }
  return w;
}

// With sampler set, bytes is ignored and one small fixed document is returned. Otherwise
// paragraphs of 20 to 119 words are added until the count reaches bytes. The last paragraph is
// always finished, so the prose can run past the target.
std::string Wpd(size_t bytes, bool sampler) {
  WpdWriter w;
  w.FontPacket("Times New Roman").FontPacket("Courier");
  if (sampler) {
    w.Justification(2).Text("Title").Byte(0xCC).Justification(0);
    w.FontChange(1, 600).Attribute(12, true).Text("bold").Attribute(12, false).Text(" and ");
    w.Attribute(8, true).Text("italic").Attribute(8, false).Byte(0xCF).Attribute(14, true).Text("under");
    w.Attribute(14, false).Attribute(13, true).Text("strike").Attribute(13, false).Attribute(5, true).Text(
        "2");
    w.Attribute(5, false).Attribute(6, true).Text("i").Attribute(6, false).EndOfLine(4).Margin(0, 1200);
    w.Margin(1, 2400).Tab(0).Text("tab").Tab(8).Text("centre").Tab(16).Text("right").EndOfLine(9);
    w.Extended(4, 0x1D).Text("quoted").Extended(4, 0x1C).Extended(1, 0x35).Extended(8, 1).Extended(10, 1);
    w.Byte(0x01).Byte(0x17).Byte(0x84).Byte(0x81).Hidden(true).Text("hidden").Hidden(false);
    w.Function(0xDB, 0, std::string(1, '\0')).Function(0xDF, 0, "\1\1").Function(0xE5, 0, "\0body");
    w.Raw("\xF6xy\xF6").Text("<&>{\\}").Byte(0xCC);
    return w.Build();
  }
  const auto words = Words();
  std::mt19937 rng(11);
  size_t n = 0;
  while (n < bytes) {
    const int len = 20 + static_cast<int>(rng() % 100);
    for (int i = 0; i < len; ++i) {
      const std::string& word = words[rng() % words.size()];
      // The separator goes in front of each word but the first, so a paragraph neither starts nor
      // ends with one.
      if (i) w.Byte(0x80);
      // About one word in 50 is bold. The second draw is made only when the first one misses, so
      // an accented word is never bold.
      if (rng() % 50 == 0) {
        w.Attribute(12, true).Text(word).Attribute(12, false);
      } else if (rng() % 40 == 0) {
        w.Text(word).Extended(1, 0x35);  // an accented letter
      } else {
        w.Text(word);
      }
      // Counts the letters and one separator per word. Attribute codes, accents, the full stop and
      // whatever Build adds are left out, so bytes is a measure of prose and not the exact file
      // size.
      n += word.size() + 1;
    }
    w.Text(".").Byte(0xCC);
  }
  return w.Build();
}

// Same plan as Wpd, but the text is first collected as paragraphs of runs, and MakeWri turns the
// whole list into a file at the end. Its own seed gives it other prose than Wpd from the same word
// list.
std::string Wri(size_t bytes, bool sampler) {
  WriOptions o;
  o.fonts = {{1, "Times New Roman"}, {2, "Arial"}, {3, "Courier \"New\""}};
  std::vector<WriParagraph> ps;
  if (sampler) {
    WriParagraph h = WriPlain("Header text\r\n");
    h.rhc = 0x06;
    ps.push_back(h);
    WriParagraph p;
    WriRun r;
    r.text = "plain ";
    r.defaults = true;
    p.runs.push_back(r);
    // Starting from a fresh WriRun keeps the settings of the run before from carrying over into
    // this one.
    r = WriRun();
    r.text = "bold";
    r.bold = true;
    r.font = 1;
    p.runs.push_back(r);
    r = WriRun();
    r.text = " it<a&b>";
    r.italic = true;
    r.underline = true;
    r.size = 32;
    r.font = 2;
    p.runs.push_back(r);
    r = WriRun();
    r.text = "up\x0C";
    r.position = 0x80;
    p.runs.push_back(r);
    r = WriRun();
    // Only the last run of a paragraph carries the closing CR LF.
    r.text = "down caf\xE9 {x}\r\n";
    r.position = 0x7F;
    p.runs.push_back(r);
    ps.push_back(p);
    // The length is given because the data holds zero bytes, at which a plain literal would be cut
    // off: 6 bytes of numbers and 7 of "picture" make 13.
    WriParagraph pic = WriPlain(std::string("\x08\0\x10\0\x10\0picture", 13) + "\r\n");
    pic.rhc = 0x10;
    ps.push_back(pic);
    ps.push_back(WriPlain("last\r\n"));
    return MakeWri(ps, o);
  }
  const auto words = Words();
  std::mt19937 rng(13);
  size_t n = 0;
  while (n < bytes) {
    WriParagraph p;
    const int len = 20 + static_cast<int>(rng() % 100);
    WriRun run;
    for (int i = 0; i < len; ++i) {
      const std::string& word = words[rng() % words.size()];
      // The space is added before the bold draw, so it stays in the plain run. With "cd" bold, "ab
      // cd ef" becomes the runs "ab ", "cd" and " ef".
      if (i) run.text.push_back(' ');
      if (rng() % 50 == 0) {
        p.runs.push_back(run);
        run = WriRun();
        WriRun b;
        b.text = word;
        b.bold = true;
        b.font = 1;
        p.runs.push_back(b);
      } else {
        run.text += word;
        if (rng() % 40 == 0) run.text.push_back('\xE9');
      }
      n += word.size() + 1;
    }
    // After a bold word run is a new, empty one, so the paragraph end always lands in a plain run,
    // even when the last word was bold.
    run.text += ".\r\n";
    p.runs.push_back(run);
    ps.push_back(std::move(p));
  }
  return MakeWri(ps, o);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_legacy wpd|wpo|wri OUT MB\n");
    return 2;
  }
  const std::string kind = argv[1];
  // Fractions work: 0.5 gives 500000 bytes. Text that is not a number reads as 0 and so selects
  // the sampler.
  const size_t bytes = static_cast<size_t>(std::atof(argv[3]) * 1e6);
  std::string data;
  if (kind == "wpd") data = Wpd(bytes, bytes == 0);
  else if (kind == "wpo") data = MakePerfectOfficeContainer(Wpd(bytes, bytes == 0));
  else if (kind == "wri") data = Wri(bytes, bytes == 0);
  else return 2;
  std::ofstream(argv[2], std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  return 0;
}
