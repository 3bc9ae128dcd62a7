// The LISP subset of the command line: reader, evaluator and the host functions.
#include <cmath>
#include <fstream>
#include <sstream>

#include "internal.h"

namespace cadhost::detail {

namespace {

struct Value;
using V = std::shared_ptr<Value>;
// One LISP value. The type decides which field counts, and a default one is an empty list, that is
// nil. Nodes are shared by pointer: SETQ binds the evaluated node itself rather than a copy, so
// code must not change a node once it has been handed out.
struct Value {
  enum Type { List, True, Int, Real, Str, Sym } type = List;
  long long i = 0;
  double r = 0;
  std::string s;
  std::vector<V> items;
};

// Thrown by the reader and the evaluator at any depth and caught in lisp_eval_text, which turns it
// into a failed outcome.
struct LispError {
  std::string message;
};

// Makes a new node each time, because callers use it as an empty list to fill. One shared nil
// would collect all their items.
V nil() { return std::make_shared<Value>(); }
V tee() {
  auto v = std::make_shared<Value>();
  v->type = Value::True;
  return v;
}
V integer(long long x) {
  auto v = std::make_shared<Value>();
  v->type = Value::Int;
  v->i = x;
  return v;
}
V real(double x) {
  auto v = std::make_shared<Value>();
  v->type = Value::Real;
  v->r = x;
  return v;
}
V string(std::string x) {
  auto v = std::make_shared<Value>();
  v->type = Value::Str;
  v->s = std::move(x);
  return v;
}
V symbol(std::string x) {
  auto v = std::make_shared<Value>();
  v->type = Value::Sym;
  // Upper case is the stored form, so variables and functions are found however they were typed.
  v->s = upper(x);
  return v;
}
bool is_nil(const V& v) { return v->type == Value::List && v->items.empty(); }
V boolean(bool b) { return b ? tee() : nil(); }

// ---- reader ----
struct Reader {
  // Only a reference, so the text must outlive the reader; lisp_eval_text keeps it in a local
  // variable.
  const std::string& text;
  std::size_t pos = 0;

  void blanks() {
    while (pos < text.size()) {
      const char ch = text[pos];
      if (ch == ';') {
        while (pos < text.size() && text[pos] != '\n') ++pos;
      } else if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
        ++pos;
      } else {
        break;
      }
    }
  }
  bool atEnd() {
    // Blanks and comments are skipped before the test, so a text that ends in a comment doesn't
    // lead to one more read and its error.
    blanks();
    return pos >= text.size();
  }
  // Reads one expression and leaves pos just behind it, calling itself for list items and quoted
  // forms. Callers test atEnd() first, since running out of text is an error here.
  V read() {
    blanks();
    if (pos >= text.size()) throw LispError{"malformed list on input"};
    const char ch = text[pos];
    if (ch == '(') {
      ++pos;
      auto list = nil();
      for (;;) {
        blanks();
        if (pos >= text.size()) throw LispError{"malformed list on input"};
        if (text[pos] == ')') {
          ++pos;
          return list;
        }
        list->items.push_back(read());
      }
    }
    if (ch == ')') {
      ++pos;
      throw LispError{"extra right paren on input"};
    }
    if (ch == '\'') {
      ++pos;
      auto q = nil();
      // The short form 'x becomes (QUOTE x), so the evaluator knows only one kind of quoting.
      q->items = {symbol("quote"), read()};
      return q;
    }
    if (ch == '"') {
      ++pos;
      std::string s;
      while (pos < text.size() && text[pos] != '"') {
        char c = text[pos++];
        if (c == '\\' && pos < text.size()) {
          const char e = text[pos++];
          // After a backslash, n, r and t give control characters and other characters stand for
          // themselves, which covers the quote and the backslash.
          c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
        }
        s += c;
      }
      if (pos >= text.size()) throw LispError{"malformed string on input"};
      ++pos;
      return string(s);
    }
    std::string atom;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t' && text[pos] != '\n' && text[pos] != '\r' &&
           text[pos] != '(' && text[pos] != ')' && text[pos] != ';' && text[pos] != '"')
      atom += text[pos++];
    char* end = nullptr;
    const long long iv = std::strtoll(atom.c_str(), &end, 10);
    // The atom is an integer only if the number takes up all of it: 12 is one, 12a is a symbol.
    // Integers outside 32 bits become reals, so 3000000000 is read as a real.
    if (!atom.empty() && *end == 0 && atom.find_first_of("0123456789") != std::string::npos) {
      if (iv < INT32_MIN || iv > INT32_MAX) return real(static_cast<double>(iv));
      return integer(iv);
    }
    // A real needs a decimal point: 1.5 and 1.0e5 are reals, while 1e5 ends up as a symbol.
    if (atom.find('.') != std::string::npos) {
      const double rv = std::strtod(atom.c_str(), &end);
      if (*end == 0 && atom.find_first_of("0123456789") != std::string::npos) return real(rv);
    }
    if (iequals(atom, "nil")) return nil();
    if (iequals(atom, "T")) return tee();
    return symbol(atom);
  }
};

// Writes a string so that the reader gets the same text back, using the escapes it understands.
std::string quote_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out + "\"";
}

// With raw set, a string on its own is shown without quotes. Strings inside a list are quoted
// either way, as the recursion passes false: (list "a") shows as ("a").
std::string show(const V& v, bool raw) {
  switch (v->type) {
    case Value::List: {
      if (v->items.empty()) return "nil";
      std::string out = "(";
      for (std::size_t i = 0; i < v->items.size(); ++i) out += (i ? " " : "") + show(v->items[i], false);
      return out + ")";
    }
    case Value::True: return "T";
    case Value::Int: return std::to_string(v->i);
    case Value::Real: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.6g", v->r);
      std::string s = buf;
      // Whole reals get ".0" so that they don't look like integers: 2 becomes 2.0. Text with an
      // exponent, such as 1e+10, and inf or nan stay as they are; the letters in the search cover
      // them.
      if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
      return s;
    }
    case Value::Str: return raw ? v->s : quote_text(v->s);
    case Value::Sym: return v->s;
  }
  return "";
}

// Compares by content. An integer and a real are equal if their values are, so 1 equals 1.0, with
// no tolerance. Lists must agree in length and item by item; strings and symbols are compared by
// their exact text.
bool equal(const V& a, const V& b) {
  if (a->type != b->type) {
    if ((a->type == Value::Int || a->type == Value::Real) && (b->type == Value::Int || b->type == Value::Real))
      return (a->type == Value::Int ? static_cast<double>(a->i) : a->r) == (b->type == Value::Int ? static_cast<double>(b->i) : b->r);
    return false;
  }
  switch (a->type) {
    case Value::List:
      if (a->items.size() != b->items.size()) return false;
      for (std::size_t i = 0; i < a->items.size(); ++i)
        if (!equal(a->items[i], b->items[i])) return false;
      return true;
    case Value::True: return true;
    case Value::Int: return a->i == b->i;
    case Value::Real: return a->r == b->r;
    default: return a->s == b->s;
  }
}

// Lives longer than a single evaluation, so a variable set by one input line is there for the next
// in the same document, and not in other documents.
std::map<std::string, std::map<std::string, V>> g_vars;  // per document id

struct Eval {
  Core& c;
  DocData* d;

  std::map<std::string, V>& vars() { return g_vars[d ? d->id : ""]; }

  void arity(const std::vector<V>& a, std::size_t lo, std::size_t hi) {
    if (a.size() < lo) throw LispError{"too few arguments"};
    if (a.size() > hi) throw LispError{"too many arguments"};
  }
  const std::string& str(const V& v) {
    if (v->type != Value::Str) throw LispError{"bad argument type"};
    return v->s;
  }

  void print(const std::string& text) { event_log().print("lisp", text, d); }

  // A symbol gives its value, or nil if it was never set. Other atoms and nil give themselves. A
  // list is a call whose first item must be a symbol; that item isn't evaluated, so a function
  // can't be computed.
  V eval(const V& form) {
    if (form->type == Value::Sym) {
      auto it = vars().find(form->s);
      return it == vars().end() ? nil() : it->second;
    }
    if (form->type != Value::List || form->items.empty()) return form;
    const V& head = form->items[0];
    if (head->type != Value::Sym) throw LispError{"bad function: " + show(head, false)};
    const std::string& f = head->s;
    // The arguments stay unevaluated at first, because the special forms decide for themselves
    // which of them to evaluate.
    std::vector<V> raw(form->items.begin() + 1, form->items.end());
    // special forms
    if (f == "QUOTE") {
      arity(raw, 1, 1);
      return raw[0];
    }
    if (f == "SETQ") {
      if (raw.size() < 2 || raw.size() % 2) throw LispError{raw.size() < 2 ? "too few arguments" : "too few arguments"};
      V last = nil();
      for (std::size_t i = 0; i < raw.size(); i += 2) {
        if (raw[i]->type != Value::Sym) throw LispError{"bad argument type"};
        last = eval(raw[i + 1]);
        // Each pair is stored before the next is evaluated, so (setq a 1 b a) gives b the value 1.
        // An error in a later pair leaves the earlier ones set.
        vars()[raw[i]->s] = last;
      }
      return last;
    }
    if (f == "IF") {
      arity(raw, 2, 3);
      if (!is_nil(eval(raw[0]))) return eval(raw[1]);
      return raw.size() > 2 ? eval(raw[2]) : nil();
    }
    // Stops at the first nil, so later arguments have no effect then. AND and OR answer T rather
    // than the deciding value; without arguments AND gives T and OR gives nil.
    if (f == "AND") {
      for (const auto& x : raw)
        if (is_nil(eval(x))) return nil();
      return tee();
    }
    if (f == "OR") {
      for (const auto& x : raw)
        if (!is_nil(eval(x))) return tee();
      return nil();
    }
    if (f == "PROGN") {
      V last = nil();
      for (const auto& x : raw) last = eval(x);
      return last;
    }
    std::vector<V> a;
    static const std::set<std::string> known = {"PRINC", "PRIN1", "PRINT", "TERPRI", "NOT", "NULL", "=", "EQ", "EQUAL",
                                                "MEMBER", "STRCAT", "STRCASE", "ITOA", "ATOI", "SETVAR", "GETVAR",
                                                "COMMAND", "INITDIA", "ARXLOAD", "ARXUNLOAD", "ARX", "FINDFILE", "LOAD",
                                                "VL-LOAD-COM", "LIST"};
    // The name is checked before the arguments are evaluated, so a call to an unknown function has
    // no side effects. A new function must be added to this set as well as to the branches below.
    if (!known.count(f)) throw LispError{"no function definition: " + f};
    for (const auto& x : raw) a.push_back(eval(x));
    if (f == "PRINC" || f == "PRIN1" || f == "PRINT") {
      arity(a, 0, 1);
      if (a.empty()) return symbol("");
      // For the string a, PRINC prints it bare and PRIN1 prints it in quotes; PRINT adds a newline
      // before the quoted form and a space after it.
      if (f == "PRINC") print(show(a[0], true));
      else if (f == "PRIN1") print(show(a[0], false));
      else print("\n" + show(a[0], false) + " ");
      return a[0];
    }
    if (f == "TERPRI") {
      arity(a, 0, 0);
      print("\n");
      return nil();
    }
    if (f == "NOT" || f == "NULL") {
      arity(a, 1, 1);
      return boolean(is_nil(a[0]));
    }
    if (f == "=") {
      if (a.empty()) throw LispError{"too few arguments"};
      // Each argument is compared with the first, not with its neighbour. The first difference
      // ends the loop, so a wrong type behind it raises no error.
      for (std::size_t i = 1; i < a.size(); ++i) {
        const bool num = (a[0]->type == Value::Int || a[0]->type == Value::Real) &&
                         (a[i]->type == Value::Int || a[i]->type == Value::Real);
        const bool strs = a[0]->type == Value::Str && a[i]->type == Value::Str;
        if (!num && !strs) throw LispError{"bad argument type"};
        if (!equal(a[0], a[i])) return nil();
      }
      return tee();
    }
    if (f == "EQ" || f == "EQUAL") {
      arity(a, 2, f == "EQUAL" ? 3 : 2);
      // EQ asks whether two non-empty lists are the same node: (eq (list 1) (list 1)) is nil, but
      // a variable is EQ to itself. Atoms and nil are compared by value.
      if (f == "EQ" && a[0]->type == Value::List && !a[0]->items.empty()) return boolean(a[0] == a[1]);
      return boolean(equal(a[0], a[1]));
    }
    if (f == "MEMBER") {
      arity(a, 2, 2);
      if (a[1]->type != Value::List) throw LispError{"bad argument type"};
      for (std::size_t i = 0; i < a[1]->items.size(); ++i)
        if (equal(a[0], a[1]->items[i])) {
          auto rest = nil();
          // The answer is the rest of the list from the match on: (member 2 '(1 2 3)) gives (2 3).
          rest->items.assign(a[1]->items.begin() + static_cast<long>(i), a[1]->items.end());
          return rest;
        }
      return nil();
    }
    if (f == "LIST") {
      auto l = nil();
      l->items = a;
      return l;
    }
    if (f == "STRCAT") {
      std::string s;
      for (const auto& x : a) s += str(x);
      return string(s);
    }
    if (f == "STRCASE") {
      arity(a, 1, 2);
      std::string s = str(a[0]);
      const bool lower = a.size() > 1 && !is_nil(a[1]);
      // Only the ASCII letters change, so the bytes of longer UTF-8 characters pass through whole.
      for (char& ch : s) {
        if (lower && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
        if (!lower && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
      }
      return string(s);
    }
    if (f == "ITOA") {
      arity(a, 1, 1);
      if (a[0]->type != Value::Int) throw LispError{"bad argument type"};
      return string(std::to_string(a[0]->i));
    }
    if (f == "ATOI") {
      arity(a, 1, 1);
      // Reads the leading digits and stops there: "12abc" gives 12, and "abc" gives 0 instead of
      // an error.
      return integer(std::atoi(str(a[0]).c_str()));
    }
    if (f == "SETVAR") {
      arity(a, 2, 2);
      const std::string name = str(a[0]);
      resbuf rb{};
      // Declared out here because rb only points into this buffer, which must last until
      // acedSetVar has read it.
      std::wstring w;
      if (a[1]->type == Value::Str) {
        rb.restype = RTSTR;
        w = from_utf8(a[1]->s);
        rb.resval.rstring = w.data();
      } else if (a[1]->type == Value::Int) {
        rb.restype = RTSHORT;
        rb.resval.rint = static_cast<short>(a[1]->i);
      } else if (a[1]->type == Value::Real) {
        rb.restype = RTREAL;
        rb.resval.rreal = a[1]->r;
      } else {
        throw LispError{"bad argument type"};
      }
      if (acedSetVar(from_utf8(name).c_str(), &rb) != RTNORM) throw LispError{"variable setting rejected: " + upper(name)};
      return a[1];
    }
    if (f == "GETVAR") {
      arity(a, 1, 1);
      resbuf rb{};
      // A variable that can't be read gives nil, whereas SETVAR raises an error when it is
      // refused.
      if (acedGetVar(from_utf8(str(a[0])).c_str(), &rb) != RTNORM) return nil();
      switch (rb.restype) {
        case RTSTR: {
          V v = string(to_utf8(rb.resval.rstring));
          acutDelString(rb.resval.rstring);
          return v;
        }
        case RTSHORT: return integer(rb.resval.rint);
        case RTREAL: return real(rb.resval.rreal);
        case RT3DPOINT: {
          auto l = nil();
          for (double x : rb.resval.rpoint) l->items.push_back(real(x));
          return l;
        }
        default: return nil();
      }
    }
    if (f == "COMMAND") {
      if (a.empty()) return nil();
      const std::string name = str(a[0]);
      if (a.size() > 1) {
        json answers = json::array();
        for (std::size_t i = 1; i < a.size(); ++i) answers.push_back(show(a[i], true));
        event_log().event("promptAnswers", {{"doc", d ? json(d->id) : json(nullptr)}, {"command", name}, {"answers", answers}});
      }
      // Only the first argument is run as a command. The others are just logged as prompt answers,
      // and without a document nothing is run.
      if (d) documents().runCommandToken(d, from_utf8(name));
      return nil();
    }
    if (f == "INITDIA") {
      arity(a, 0, 1);
      if (d) d->dialogFlag = true;
      return nil();
    }
    if (f == "ARXLOAD") {
      arity(a, 1, 2);
      const std::string path = str(a[0]);
      auto r = modules().loadModule(path);
      if (!r) {
        // A second argument is the value to answer on failure, in place of an error that would end
        // the whole evaluation. ARXUNLOAD and LOAD follow the same rule.
        if (a.size() > 1) return a[1];
        throw LispError{"arxload failed: " + r.error()};
      }
      return string(path);
    }
    if (f == "ARXUNLOAD") {
      arity(a, 1, 2);
      const std::string name = str(a[0]);
      ModuleRec* m = modules().findModule(name);
      // A record may outlive its module, so finding the name isn't enough; the module must also be
      // loaded.
      if (m == nullptr || !m->loaded) {
        if (a.size() > 1) return a[1];
        throw LispError{"arxunload failed: no module named " + name};
      }
      auto r = modules().unloadModule(m, false);
      if (!r) {
        if (a.size() > 1) return a[1];
        throw LispError{r.error()};
      }
      return string(name);
    }
    if (f == "ARX") {
      auto l = nil();
      for (ModuleRec* m : modules().loadOrder) l->items.push_back(string(m->name));
      return l;
    }
    if (f == "FINDFILE") {
      arity(a, 1, 1);
      std::string out;
      // The document's database is asked for first and stays null if there is none, so d->db isn't
      // followed in vain.
      const DbData* db = d && documents().docDatabase(d) ? d->db->data() : nullptr;
      if (find_file(out, str(a[0]), db, 0) != Acad::eOk) return nil();
      return string(out);
    }
    if (f == "LOAD") {
      arity(a, 1, 2);
      std::string err;
      if (!documents().lispLoadFile(d, str(a[0]), err)) {
        if (a.size() > 1) return a[1];
        throw LispError{err};
      }
      return tee();
    }
    return nil();  // VL-LOAD-COM
  }
};

}  // namespace

// Reads and evaluates one expression at a time, so those before an error have already taken
// effect: (princ "a") (foo) prints a and then fails. Values are dropped; the outcome only tells
// success or the error text.
LispOutcome lisp_eval_text(DocData* d, const std::wstring& text) {
  const std::string t = to_utf8(text);
  Reader reader{t};
  Eval ev{core(), d};
  try {
    while (!reader.atEnd()) ev.eval(reader.read());
  } catch (const LispError& e) {
    return {false, e.message};
  }
  return {};
}

bool Documents::lispLoadFile(DocData* d, const std::filesystem::path& file, std::string& error) {
  std::filesystem::path p = file;
  std::error_code ec;
  if (p.is_relative()) {
    // The first support folder that has the file wins. If none does, the relative path stays as
    // given and is opened against the working directory.
    for (const auto& f : modules().supportFolders)
      if (std::filesystem::exists(f / p, ec)) {
        p = f / p;
        break;
      }
  }
  std::ifstream in(p);
  if (!in) {
    error = "LOAD failed: " + file.string();
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  // The previous command document is kept and put back, because a file may be loaded from within a
  // running expression or another file.
  DocData* saved = commandDoc;
  commandDoc = d;
  const LispOutcome r = lisp_eval_text(d, from_utf8(ss.str()));
  commandDoc = saved;
  if (!r.ok) {
    error = r.error;
    event_log().print("host", "; error: " + r.error + " (in " + p.filename().string() + ")\n", d);
    event_log().event("lispFileFailed", {{"file", p.string()}, {"error", r.error}});
  } else {
    event_log().event("lispFileLoaded", {{"file", p.string()}, {"doc", d ? json(d->id) : json(nullptr)}});
  }
  return r.ok;
}

// Runs one expression typed at the command line. The document first stops being quiescent and
// becomes current, then lispWillStart fires, and after the evaluation either lispEnded or
// lispCancelled follows, so reactors see each start matched by one end.
void Documents::runLisp(DocData* d, const std::wstring& expr) {
  if (d->quiescent) {
    d->quiescent = false;
    fireInput(d, false);
  }
  setCurrentInternal(d);
  // Reactors and the step context get just the first line, while the event keeps the whole text.
  // Without a newline, find answers npos and substr takes everything.
  const std::wstring firstLine = expr.substr(0, expr.find(L'\n'));
  event_log().event("lispStart", {{"doc", d->id}, {"text", to_utf8(expr)}});
  fireEditor("lispWillStart", [&firstLine](AcEditorReactor* r) { r->lispWillStart(firstLine.c_str()); }, d);
  DocData* saved = commandDoc;
  // Saved rather than simply reset to false, since the expression may run while the document is
  // already in a command.
  const bool wasIn = d->inCommand;
  commandDoc = d;
  d->inCommand = true;
  const std::string savedCtx = main_loop().stepContext;
  main_loop().stepContext = "lisp " + to_utf8(firstLine);
  const LispOutcome r = expr == L")" ? LispOutcome{false, "extra right paren on input"} : lisp_eval_text(d, expr);
  // The context, flag and command document are restored before the closing reactors fire, so those
  // no longer run as part of the expression.
  main_loop().stepContext = savedCtx;
  d->inCommand = wasIn;
  commandDoc = saved;
  if (r.ok) {
    event_log().event("lispEnd", {{"doc", d->id}});
    fireEditor("lispEnded", [](AcEditorReactor* rr) { rr->lispEnded(); }, d);
    return;
  }
  event_log().print("host", "; error: " + r.error + "\n", d);
  event_log().event("lispCancel", {{"doc", d->id}, {"error", r.error}});
  fireEditor("lispCancelled", [](AcEditorReactor* rr) { rr->lispCancelled(); }, d);
  // With this option an error also drops the input still waiting in the document, so that lines
  // meant to follow a success aren't run. The text is logged before it is cleared.
  if (host_options().lispErrorFlushesInput && !d->input.empty()) {
    event_log().event("inputDiscarded", {{"doc", d->id}, {"text", to_utf8(d->input)}});
    d->input.clear();
  }
}

}  // namespace cadhost::detail
