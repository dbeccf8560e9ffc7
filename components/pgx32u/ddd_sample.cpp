/*
 * Builds a sample .ddd document as XML text, together with a small PNG drawn with cairo for it to
 * embed. samplePng paints a red background and a blue rectangle over the middle half, then encodes
 * the surface to PNG in memory through a stream callback. sampleDocument encodes that PNG once in
 * base64 and repeats it on every page. The text is a header, topics, variables, settings with an
 * optional stamp and two strike colours, and then one page element per requested page, each
 * carrying its own number and the total.
 */
#include "components/pgx32u/ddd_sample.h"

#include <cairo.h>

#include "components/pgx32u/ddd_document.h"

namespace pgx {
namespace {

// Write callback for cairo's PNG stream: each chunk cairo produces is appended to the std::string
// passed as closure, and success is always reported, so the stream is never stopped early.
cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string samplePng(int width, int height) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.1, 0.2, 0.8);
  // The rectangle starts a quarter of the way in and is half as large, so it is centred; for the
  // default 64×32 it spans x 16–48 and y 8–24.
  cairo_rectangle(cr, width / 4.0, height / 4.0, width / 2.0, height / 2.0);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string png;
  cairo_surface_write_to_png_stream(s, appendPng, &png);
  cairo_surface_destroy(s);
  return png;
}

std::string sampleDocument(int pages, bool withStamp) {
  const std::string image = encodeBase64(samplePng());
  std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ddd version=\"1\">\n";
  d += "  <header>\n    <keyword>公文 sample</keyword>\n    <author>王小明 Wang</author>\n"
       "    <title>測試公文 Test document</title>\n    <subject>印表測試</subject>\n"
       "    <docno>北市府字第1150001號</docno>\n    <organ>臺北市政府</organ>\n"
       "    <created>2026-12-01 09:30:00</created>\n    <modified>2026-12-02 10:00:00</modified>\n  </header>\n";
  d += "  <topics>\n    <topic name=\"主旨\">請於期限內完成 annual review。</topic>\n"
       "    <topic name=\"說明\">依據 regulation 第3條辦理。</topic>\n  </topics>\n";
  d += "  <variables>\n    <variable name=\"受文者\" mark=\"＿受文者＿\" sample=\"範例機關 Sample Agency\"/>\n"
       "    <variable name=\"日期\" mark=\"＿日期＿\" sample=\"115年12月1日\"/>\n  </variables>\n";
  d += "  <settings>\n";
  // The stamp element is written only when withStamp is set; otherwise the settings hold just the
  // two strike colours.
  if (withStamp)
    d += "    <stamp text=\"臺北市政府\" rotate=\"15\" vpos=\"0\" hpos=\"0\" merge=\"0\" total=\"1\" noskip=\"1\"/>\n";
  d += "    <strike mode=\"1\" color=\"#C00000\"/>\n    <strike mode=\"2\" color=\"#0000C0\"/>\n  </settings>\n";
  // Page n gets n and the total as text, so for pages = 3 the second page reads "Page 2 of 3" and
  // its table row shows 2.
  for (int n = 1; n <= pages; ++n) {
    const std::string num = std::to_string(n), total = std::to_string(pages);
    d += "  <page size=\"A4\">\n";
    d += "    <p align=\"center\" size=\"18\"><b>臺北市政府 函</b></p>\n";
    // The var and field elements refer by name to the variables and topics declared above, so the
    // names must match those declarations.
    d += "    <p>受文者：<var name=\"受文者\"/>　發文日期：<var name=\"日期\"/></p>\n";
    d += "    <p>主旨：<field name=\"主旨\"/></p>\n";
    d += "    <p>說明：<field name=\"說明\"/> 本段含 <s mode=\"1\">刪除文字 deleted</s> 與 <u>底線 "
         "underline</u>。</p>\n";
    d += "    <table size=\"10\">\n      <tr><td>項目 Item</td><td>數量 Qty</td><td>備註 Note</td></tr>\n"
         "      <tr><td>公文 " +
         num + "</td><td>" + num + "</td><td>第 " + num + " 頁</td></tr>\n    </table>\n";
    d += "    <image data=\"" + image + "\" width=\"30\" align=\"right\"/>\n";
    d += "    <p align=\"right\">Page " + num + " of " + total + "　第 " + num + " 頁</p>\n";
    d += "  </page>\n";
  }
  d += "</ddd>\n";
  return d;
}

}  // namespace pgx
