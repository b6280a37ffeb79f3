// Writes help pages as a host gets them for a browser to load: the pages are
// filed in a help database, looked up by HelpLookUpHTML, and each is written
// as NAME.html beside NAME.expect, whose lines are pieces the browser's
// serialised DOM must hold. help_html_chromium.sh loads them in headless
// Chromium.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "eval/errors.h"
#include "help/help_db.h"
#include "interface/kovra_host.h"
#include "parse/parse.h"
#include "print/print.h"
#include "simplify/simplify.h"
#include "store/dag.h"
#include "help_page_strings.h"

namespace {

struct Page {
  std::string out;
};

int64_t Put(void *data, int c) {
  static_cast<Page *>(data)->out.push_back(char(c));
  return 0;
}

std::string Para(int style, const std::string &children, const std::string &bookmark = "",
                 const std::string &prompt = "") {
  return "{PARA " + std::to_string(style) + " \"" + prompt + "\" 0 \"" + bookmark + "\" " + children + "}\n";
}

std::string Text(const std::string &text, int charStyle = -1) {
  return "{TEXT " + std::to_string(charStyle) + " " + std::to_string(text.size()) + " \"" + text + "\"}";
}

std::string Input(const std::string &text) { return "{KVRTEXT 1 0 1 \"" + text + "\"}"; }

std::string Link(const std::string &text, int kind, const std::string &target, const std::string &anchor = "") {
  return "{HYPERLNK 17 \"" + text + "\" " + std::to_string(kind) + " \"" + target + "\" \"" + anchor + "\"}";
}

// The expression's .k text as a page string holds it.
std::string Math(const char *expression) { return "{XPPMATH 20 \"" + DotKString(expression) + "\"}"; }

struct PageCase {
  const char *name;
  const char *title;
  const char *prefix;
  const char *suffix;
  std::string text;
  std::vector<std::string> expect;
};

std::vector<PageCase> Pages() {
  const std::string script = "<script>console.log(1)</script>";
  return {
      {"styles",
       "sin",
       nullptr,
       nullptr,
       "{VERSION 6 0 \"LINUX\" \"6.0\"}\n" + Para(3, Text("sin - the sine function")) +
           Para(4, Text("Calling Sequences:")) + Para(0, Text("sin(x)", 0)) + Para(0, Text("cos(x)", 0)) +
           Para(4, Text("Description")) +
           Para(0, Text("The ") + Text("sine", 22) + Text(" of ") + Text("x", 25) + Text(", in ") +
                       Text("radians", 23) + Text(".")) +
           Para(15, Text("bullet item")) + Para(16, Text("dash item")) + Para(14, Text("indented item")) + "{SECT 0 " +
           Para(4, Text("Outer")) + "{SECT 0 " + Para(0, Text("Second level")) + "{SECT 0 " +
           Para(0, Text("Third level")) + "}}}",
       {"<title>sin</title>", "sin - the sine function", "<h1>", "Calling Sequences:", "<blockquote>", "sin(x)", "Description", "<b>",
        "sine", "<i>", "radians", "<ul>", "bullet item", "dash item", "indented item", "<dl compact=\"\"><dd>",
        "Third level"}},
      {"helppage",
       "Examples",
       nullptr,
       nullptr,
       "{VERSION 3 0 \"HELP\"}\n" + Para(4, Text("Options"), "options") +
           Para(17, Text("name    kind     default\\nstyle   string   line\\ncolor   name     red")) +
           Para(17, Text("thickness   integer   0")) + Para(4, Text("Examples"), "examples") +
           Para(0, Input("f := x -> x^2;\\nf(3);"), "", "> ") + Para(0, Math("x^2+1/y")) + Para(0, Math("a<b")),
       {"<table width=\"90%\">", "<td>name   </td>", "<td> kind    </td>", "<td> default</td>", "<td> string  </td>",
        "<td>thickne</td>", "<a name=\"examples\">", "f := x -&gt; x^2;", "f(3);", "<pre>", "a &lt; b"}},
      {"links",
       "Links",
       "help:",
       ".html",
       Para(0, Link("the plot page", 2, "plot/details", "options")) + Para(0, Link("sine", 5, "sin")) +
           Para(0, Link("the site", 3, "http://example.org/?a=1&b=2")) +
           Para(0, Link("query", 1, "search?q=a&b=\\\"c\\\"")),
       {"href=\"help:plot/details.html#options\"", "the plot page", "href=\"help:sin.html\"",
        "(http://example.org/?a=1&amp;b=2)", "href=\"help:search?q=a&amp;b=&quot;c&quot;.html\""}},
      {"hostile",
       // A looked-up name holds no "/" (it stands for ","), so cannot close the title.
       "<TITLE><script>console.log(1)<,script>",
       nullptr,
       nullptr,
       "{VERSION 3 0 \"HELP\"}\n" + Para(4, Text(script)) +
           Para(0, Text(script, 0) + Text(script, 23) + Text(script + " <img src=x onerror=console.log(2)>"), script,
                script) +
           Para(0, Input(script), "", script) + Para(17, Text(script + "\\n" + script + "\\n" + script)) +
           Para(0, "{XPPEDIT 18 0 \"" + script + "\"}" + Link(script, 5, "javascript:console.log(3)", script) +
                       Link("spaced", 5, "  JaVaScRiPt:console.log(4)") + Link("tab", 1, "java\\011script:console.log(5)") +
                       Link("data", 5, "data:text/html,<script>console.log(6)</script>") +
                       Link("quote", 5, "\\\"><img src=x onerror=console.log(7)>") + Link(script, 3, script)),
       {"&lt;TITLE&gt;&lt;script&gt;console.log(1)&lt;,script&gt;</title>", "&lt;script&gt;console.log(1)&lt;/script&gt;",
        "&lt;img src=x onerror=console.log(2)&gt;", "href=\"#\"", "spaced", "quote"}},
  };
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  if (!StartObjectStore()) {
    fprintf(stderr, "the object store did not start\n");
    return 2;
  }
  // Each page is filed under its title, which the document is then titled by.
  const std::string database = std::string(argv[1]) + "/pages.help";
  remove(database.c_str());
  if (kvrhelp_create(database.c_str(), 1, "", nullptr) != 0) {
    fprintf(stderr, "the help database %s was not created\n", database.c_str());
    return 1;
  }
  const std::vector<PageCase> pages = Pages();
  for (const PageCase &c : pages) {
    if (kvrhelp_insert(database.c_str(), c.title, int(c.text.size()), c.text.c_str(), nullptr, nullptr, nullptr,
                       nullptr, "", 1, nullptr) != 0) {
      fprintf(stderr, "%s: the page was not filed\n", c.name);
      return 1;
    }
  }
  if (const char *error = HelpSetPath(database.c_str()); error != nullptr) {
    fprintf(stderr, "HelpSetPath: %s\n", error);
    return 1;
  }
  for (const PageCase &c : pages) {
    Page page;
    if (const char *error = HelpLookUpHTML(c.title, nullptr, Put, c.prefix, c.suffix, 80, &page); error != nullptr) {
      fprintf(stderr, "%s: %s\n", c.name, error);
      return 1;
    }
    if (page.out.rfind("<HTML>", 0) != 0) {
      fprintf(stderr, "%s: not the page's document: %s\n", c.name, page.out.c_str());
      return 1;
    }
    const std::string base = std::string(argv[1]) + "/" + c.name;
    std::ofstream(base + ".html", std::ios::binary) << page.out;
    std::ofstream expect(base + ".expect", std::ios::binary);
    for (const std::string &piece : c.expect) expect << piece << "\n";
  }
  return 0;
}
