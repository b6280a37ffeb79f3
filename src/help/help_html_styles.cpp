// The style tables of help pages in HTML: the built-in character and
// paragraph styles, the page's own CSTYLE and PSTYLE records and look-up by
// style number.
#include <memory>

#include "eval/errors.h"
#include "help/help_render.h"

constexpr const char kStyleTableFormatError[] = "invalid style table object format";
constexpr const char kCharStyleTableFormatError[] = "invalid character style table object format";
constexpr const char kParaStyleTableFormatError[] = "invalid paragraph style table object format";
constexpr const char kPstyleTableFormatError[] = "invalid pstyle table object format";

namespace {

// A character style row: name, font, parent, number, size set, size, colour,
// colour set, italic, bold, underline, then the second further property.
CharStyle CharRow(const char *name, const char *font, int64_t parent, int64_t number, int64_t sizeSet, int64_t size,
                  int64_t red, int64_t green, int64_t blue, int64_t colourSet, int64_t italic, int64_t bold,
                  int64_t underline, int64_t further1 = 0) {
  return CharStyle{name,   font, parent,    number, sizeSet, size,      red,
                   green,  blue, colourSet, italic, bold,    underline, {0, further1, 0, 0, 0, 0},
                   nullptr};
}

ParaStyle ParaRow(const char *name, int64_t nextStyle, int64_t number, int64_t alignment, int64_t listKind,
                  const CharStyle &characters) {
  return ParaStyle{name, nextStyle, number, 1, alignment, {}, listKind, characters, nullptr};
}

// The character part of a built-in paragraph style: unnamed, no parent.
CharStyle Part(const char *font, int64_t sizeSet, int64_t size, int64_t red, int64_t green, int64_t blue,
               int64_t colourSet, int64_t italic, int64_t bold) {
  return CharRow("", font, -1, -1, sizeSet, size, red, green, blue, colourSet, italic, bold, 0);
}

}  // namespace

const ParaStyle DefaultParaStyles[kDefaultParaStyleCount] = {
    ParaRow("Normal", -1, 0, 0, 0, Part("", 0, 1, 0, 0, 0, 0, 0, 0)),
    ParaRow("Text Output", -1, 2, 1, 0, Part("Courier", 1, 12, 0, 0, 255, 1, 0, 0)),
    ParaRow("Heading 1", 0, 3, 1, 0, Part("", 1, 18, 0, 0, 0, 0, 0, 1)),
    ParaRow("Heading 2", 3, 4, 0, 0, Part("", 1, 14, 0, 0, 0, 0, 0, 1)),
    ParaRow("Heading 3", 4, 5, 0, 0, Part("", 1, 12, 0, 0, 0, 0, 1, 1)),
    ParaRow("Warning", 2, 7, 0, 0, Part("", 0, 1, 0, 0, 255, 1, 0, 0)),
    ParaRow("Error", 7, 8, 0, 0, Part("", 0, 1, 255, 0, 255, 1, 0, 0)),
    ParaRow("Kovra Output", 0, 11, 0, 0, Part("", 0, 1, 0, 0, 0, 0, 0, 0)),
    ParaRow("Kovra Plot", 0, 13, 3, 0, Part("", 0, 1, 0, 0, 0, 0, 0, 0)),
    ParaRow("List Item", 0, 14, 0, 5, Part("", 0, 1, 0, 0, 0, 0, 0, 0)),
    ParaRow("Bullet Item", 0, 15, 0, 2, CharRow("", "", -2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0)),
    ParaRow("Dash Item", 0, 16, 0, 3, Part("", 0, 1, 0, 0, 0, 0, 0, 0)),
    ParaRow("Fixed Width", 0, 17, 3, 0, Part("Courier", 1, 12, 0, 0, 0, 0, 0, 0)),
};

const CharStyle DefaultCharStyles[kDefaultCharStyleCount] = {
    CharRow("Kovra Input", "Courier", -1, 0, 0, 1, 255, 0, 0, 1, 0, 1, 0, 1),
    CharRow("2D Math", "Times", -1, 2, 0, 1, 0, 0, 0, 0, 0, 0, 2),
    CharRow("2D Output", "", 2, 20, 0, 1, 0, 0, 255, 1, 0, 0, 0),
    CharRow("Hyperlink", "", -1, 17, 0, 1, 0, 128, 128, 1, 2, 0, 1),
    CharRow("2D Comment", "", -1, 18, 0, 1, 118, 73, 104, 1, 1, 0, 0),
    CharRow("2D Input", "", -1, 19, 0, 1, 255, 0, 0, 1, 0, 1, 0),
    CharRow("2D Output", "", -1, 20, 0, 1, 0, 0, 255, 1, 0, 0, 0),
    CharRow("K Comment", "", -1, 21, 0, 1, 118, 73, 104, 1, 1, 0, 0),
    CharRow("Help Emph", "", -1, 22, 0, 1, 118, 73, 104, 1, 0, 1, 0),
    CharRow("Help Fix", "Courier", -1, 23, 0, 1, 0, 0, 0, 1, 1, 0, 0),
    CharRow("Help NT", "", -1, 24, 0, 1, 118, 73, 104, 1, 0, 1, 0),
    CharRow("Help Var", "", -1, 25, 0, 1, 118, 73, 104, 1, 1, 0, 0),
    CharRow("Help Head", "", -1, 26, 0, 1, 118, 73, 104, 1, 0, 1, 0),
    CharRow("Popup", "", -1, 31, 0, 1, 0, 128, 128, 1, 1, 0, 1),
};

const CharStyle *FindCharStyle(int64_t number) {
  for (const CharStyle *style = gHelpRenderState.html.charStyles; style != nullptr; style = style->next)
    if (style->number == number) return style;
  for (const CharStyle &style : DefaultCharStyles)
    if (style.number == number) return &style;
  return nullptr;
}

const ParaStyle *FindParaStyle(int64_t number) {
  for (const ParaStyle *style = gHelpRenderState.html.paraStyles; style != nullptr; style = style->next)
    if (style->number == number) return style;
  for (const ParaStyle &style : DefaultParaStyles)
    if (style.number == number) return &style;
  return nullptr;
}

void ReleaseHelpPageStyles() {
  HelpHtmlFields &html = gHelpRenderState.html;
  while (html.charStyles != nullptr) {
    CharStyle *next = html.charStyles->next;
    delete html.charStyles;
    html.charStyles = next;
  }
  while (html.paraStyles != nullptr) {
    ParaStyle *next = html.paraStyles->next;
    delete html.paraStyles;
    html.paraStyles = next;
  }
}

namespace {

// Name, parent, number, font and the fifteen properties, as both a CSTYLE
// object and the character part of a PSTYLE object hold them.
void ReadCharStyle(HelpGetChar getChar, void *data, CharStyle *style) {
  style->name = ReadHelpStringArg(getChar, data, kStyleTableFormatError);
  style->parent = ReadHelpIntegerArg(getChar, data, kStyleTableFormatError);
  style->number = ReadHelpIntegerArg(getChar, data, kStyleTableFormatError);
  style->font = ReadHelpStringArg(getChar, data, kStyleTableFormatError);
  int64_t properties[15];
  for (int64_t &property : properties) property = ReadHelpIntegerArg(getChar, data, kCharStyleTableFormatError);
  style->sizeSet = properties[0];
  style->size = properties[1];
  style->red = properties[2];
  style->green = properties[3];
  style->blue = properties[4];
  style->colourSet = properties[5];
  style->italic = properties[6];
  style->bold = properties[7];
  style->underline = properties[8];
  for (int i = 0; i < 6; i++) style->further[i] = properties[9 + i];
  style->next = nullptr;
}

}  // namespace

void RenderHelpCharStyle(const char *, HelpGetChar getChar, HelpWriteChar, HelpWriteAttrib, void *data) {
  if (gHelpRenderState.endOfObject) userror(kStyleTableFormatError);
  // Linked only once read whole, so that a malformed record is never looked up.
  auto style = std::make_unique<CharStyle>();
  ReadCharStyle(getChar, data, style.get());
  style->next = gHelpRenderState.html.charStyles;
  gHelpRenderState.html.charStyles = style.release();
}

void RenderHelpParaStyle(const char *, HelpGetChar getChar, HelpWriteChar, HelpWriteAttrib, void *data) {
  auto style = std::make_unique<ParaStyle>();
  style->name = ReadHelpStringArg(getChar, data, kParaStyleTableFormatError);
  style->nextStyle = ReadHelpIntegerArg(getChar, data, kParaStyleTableFormatError);
  style->number = ReadHelpIntegerArg(getChar, data, kParaStyleTableFormatError);
  style->flag = ReadHelpIntegerArg(getChar, data, kParaStyleTableFormatError);
  // The character part is a nested CSTYLE object; looking for its name's
  // quote passes over the nested object's brace and tag.
  ReadCharStyle(getChar, data, &style->characters);
  // Whether or not its last property closed it, the nested object is over;
  // the paragraph properties follow in the outer one.
  SkipHelpObject(getChar, data);
  gHelpRenderState.endOfObject = false;
  int64_t properties[14];
  for (int64_t &property : properties) property = ReadHelpIntegerArg(getChar, data, kPstyleTableFormatError);
  style->alignment = properties[0];
  for (int i = 0; i < 12; i++) style->further[i] = properties[1 + i];
  style->listKind = properties[13];
  style->next = gHelpRenderState.html.paraStyles;
  gHelpRenderState.html.paraStyles = style.release();
}
