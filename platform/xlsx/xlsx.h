// A workbook of one sheet written to an .xlsx file: texts and numbers in
// cells, a few cell styles, column widths and merged ranges. Rows and
// columns count from 0. Nothing reaches the disk before Save, which
// replaces an existing file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace xlsx {

struct CellStyle {
  bool bold = false;
  double fontSize = 0;   // 0: the default size
  bool centred = false;  // horizontally
  uint32_t colour = 0;   // font colour as 0xRRGGBB when hasColour
  bool hasColour = false;
};

class Book {
 public:
  // sheetName: the one sheet's name.
  Book(const std::string& path, const std::string& sheetName);
  ~Book();
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;

  // False when the workbook or its sheet could not be made.
  bool ok() const;
  // A style for the writes below; -1 when the book is not ok.
  int AddStyle(const CellStyle& style);
  void SetColumnWidth(int col, double width);
  void WriteText(int row, int col, const std::string& utf8, int style);
  void WriteNumber(int row, int col, double value, int style);
  // Merges columns firstCol..lastCol of the row and writes the text there.
  void MergeText(int row, int firstCol, int lastCol, const std::string& utf8, int style);
  // Writes the file; false when it could not be written. The book is done
  // afterwards.
  bool Save();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace xlsx
