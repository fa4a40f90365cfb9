// Reads back what a test wrote to an .xlsx file (a zip of XML parts): the
// first sheet's cells as texts, each cell's font colour and boldness, the
// merged ranges and the column widths. Enough for the sheets the console
// writes; no general reader.
#pragma once

#include <zip.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace xlsxread {

inline std::string Entry(zip_t* z, const char* name) {
  zip_file_t* f = zip_fopen(z, name, 0);
  // A part that the workbook does not have reads as empty text, so the searches over the shared
  // strings and the sheet simply find nothing.
  if (!f) return "";
  std::string out;
  char buf[4096];
  zip_int64_t n;
  while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  zip_fclose(f);
  return out;
}

inline std::string Unescape(std::string s) {
  // "&amp;" comes last on purpose: "&amp;lt;" must end as the text "&lt;". Were it replaced first,
  // the result would be taken for an entity and turned into "<".
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
  for (auto [from, to] : entities)
    for (size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, std::string(from).size(), to);
  return s;
}

struct Cell {
  std::string text;
  std::string colour;  // the font's ARGB, "" for the default
  bool bold = false;
};

struct Sheet {
  // Tells a file that could not be opened as a zip from a sheet without cells; both have an empty
  // cell map.
  bool opened = false;
  std::map<std::string, Cell> cells;  // "A1" -> cell
  std::vector<std::string> merges;    // "A1:I1"
  std::map<int, double> widths;       // 1-based column -> width
};

inline Sheet Read(const std::string& path) {
  Sheet sheet;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return sheet;
  sheet.opened = true;
  const std::string xml = Entry(z, "xl/worksheets/sheet1.xml");
  const std::string shared = Entry(z, "xl/sharedStrings.xml");
  const std::string styles = Entry(z, "xl/styles.xml");
  zip_close(z);

  std::vector<std::string> strings;
  const std::regex si("<si>(.*?)</si>");
  const std::regex t("<t[^>]*>([^<]*)</t>");
  // Cells refer to these texts by position, so each <si> adds exactly one entry, even an empty
  // one. The <t> runs of a text with mixed formatting are joined.
  for (std::sregex_iterator i(shared.begin(), shared.end(), si), e; i != e; ++i) {
    std::string whole = (*i)[1];
    std::string text;
    for (std::sregex_iterator j(whole.begin(), whole.end(), t); j != e; ++j) text += Unescape((*j)[1]);
    strings.push_back(text);
  }

  // fonts and the cell formats that point at them
  std::vector<std::pair<std::string, bool>> fonts;
  const std::regex font("<font>(.*?)</font>");
  const std::regex rgb("<color rgb=\"([0-9A-F]+)\"");
  // Limited to the <fonts> block, because the formats refer to a font by its position there and a
  // <font> from elsewhere in the styles would shift the numbers.
  const std::string fontsPart = styles.substr(styles.find("<fonts"), styles.find("</fonts>") - styles.find("<fonts"));
  for (std::sregex_iterator i(fontsPart.begin(), fontsPart.end(), font), e; i != e; ++i) {
    std::string f = (*i)[1];
    std::smatch m;
    fonts.emplace_back(std::regex_search(f, m, rgb) ? m[1].str() : "", f.find("<b/>") != std::string::npos);
  }
  std::vector<int> xfFont;
  // The <xf> entries of <cellStyleXfs> look the same, but a cell's s attribute counts within
  // <cellXfs> alone, so the search is held to that block.
  const size_t xfsAt = styles.find("<cellXfs");
  const std::string xfs = styles.substr(xfsAt, styles.find("</cellXfs>") - xfsAt);
  const std::regex xf("<xf [^>]*fontId=\"([0-9]+)\"");
  for (std::sregex_iterator i(xfs.begin(), xfs.end(), xf), e; i != e; ++i) xfFont.push_back(std::stoi((*i)[1]));

  // Groups used below: 1 the cell's name, 3 its format, 5 its type, 7 its value. Format, type and
  // value may each be absent.
  const std::regex c("<c r=\"([A-Z]+[0-9]+)\"( s=\"([0-9]+)\")?( t=\"([a-z]+)\")?>(<v>([^<]*)</v>)?</c>");
  for (std::sregex_iterator i(xml.begin(), xml.end(), c), e; i != e; ++i) {
    Cell cell;
    const std::string v = (*i)[7];
    // With t="s" the value is an index into the shared strings, so 4 means the fifth text. Any
    // other value is kept as written, and a formatted cell without a value gives "".
    cell.text = (*i)[5] == "s" && !v.empty() ? strings.at(std::stoul(v)) : v;
    // A cell without an s attribute uses format 0. A format or font number beyond the tables
    // leaves the colour empty and the cell not bold.
    const int s = (*i)[3].matched ? std::stoi((*i)[3]) : 0;
    if (s < static_cast<int>(xfFont.size()) && xfFont[s] < static_cast<int>(fonts.size())) {
      cell.colour = fonts[xfFont[s]].first;
      cell.bold = fonts[xfFont[s]].second;
    }
    sheet.cells[(*i)[1]] = cell;
  }
  const std::regex merge("<mergeCell ref=\"([A-Z0-9:]+)\"");
  for (std::sregex_iterator i(xml.begin(), xml.end(), merge), e; i != e; ++i) sheet.merges.push_back((*i)[1]);
  // Just the first column of a range is recorded: an entry with min 1 and max 4 sets the width of
  // column 1.
  const std::regex col("<col min=\"([0-9]+)\" max=\"[0-9]+\" width=\"([0-9.]+)\"");
  for (std::sregex_iterator i(xml.begin(), xml.end(), col), e; i != e; ++i)
    sheet.widths[std::stoi((*i)[1])] = std::stod((*i)[2]);
  return sheet;
}

}  // namespace xlsxread
