/*
 * Builds a one-sheet workbook through libxlsxwriter and writes it out on Save. AddStyle hands out
 * indexes into a list of formats, and the write calls take such an index. Calls are guarded by
 * ok(), which Save turns false for good, so a write after it does nothing.
 */
#include "platform/xlsx/xlsx.h"

#include <xlsxwriter.h>

#include <vector>

namespace xlsx {

struct Book::Impl {
  lxw_workbook* book = nullptr;
  lxw_worksheet* sheet = nullptr;
  // Pointers only: the workbook owns the formats and frees them with itself.
  std::vector<lxw_format*> styles;

  // An index outside the list, such as the -1 of a failed AddStyle, gives null, which the library
  // takes as the default format.
  lxw_format* Style(int i) const { return i >= 0 && i < static_cast<int>(styles.size()) ? styles[i] : nullptr; }
};

Book::Book(const std::string& path, const std::string& sheetName) : m_impl(std::make_unique<Impl>()) {
  m_impl->book = workbook_new(path.c_str());
  if (m_impl->book) m_impl->sheet = workbook_add_worksheet(m_impl->book, sheetName.c_str());
}

Book::~Book() {
  // A book never saved still owns its memory; closing it writes the file,
  // so an unsaved book is freed without that.
  if (m_impl->book) lxw_workbook_free(m_impl->book);
}

bool Book::ok() const { return m_impl->book && m_impl->sheet; }

int Book::AddStyle(const CellStyle& style) {
  if (!ok()) return -1;
  lxw_format* f = workbook_add_format(m_impl->book);
  if (style.bold) format_set_bold(f);
  if (style.fontSize > 0) format_set_font_size(f, style.fontSize);
  if (style.centred) format_set_align(f, LXW_ALIGN_CENTER);
  if (style.hasColour) format_set_font_color(f, style.colour);
  m_impl->styles.push_back(f);
  return static_cast<int>(m_impl->styles.size()) - 1;
}

void Book::SetColumnWidth(int col, double width) {
  if (ok()) worksheet_set_column(m_impl->sheet, col, col, width, nullptr);
}

void Book::WriteText(int row, int col, const std::string& utf8, int style) {
  if (ok()) worksheet_write_string(m_impl->sheet, row, col, utf8.c_str(), m_impl->Style(style));
}

void Book::WriteNumber(int row, int col, double value, int style) {
  if (ok()) worksheet_write_number(m_impl->sheet, row, col, value, m_impl->Style(style));
}

void Book::MergeText(int row, int firstCol, int lastCol, const std::string& utf8, int style) {
  if (ok()) worksheet_merge_range(m_impl->sheet, row, firstCol, row, lastCol, utf8.c_str(), m_impl->Style(style));
}

bool Book::Save() {
  if (!ok()) return false;
  lxw_workbook* book = m_impl->book;
  // workbook_close frees the workbook even when writing fails, so the pointer is cleared first and
  // the destructor cannot free it again.
  m_impl->book = nullptr;
  m_impl->sheet = nullptr;
  return workbook_close(book) == LXW_NO_ERROR;
}

}  // namespace xlsx
