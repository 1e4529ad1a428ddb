// The grammar of the declaration language, by recursive descent.
#include <kivc/Parser.h>

#include <utility>

namespace kivc {

namespace {

// Works with one token of lookahead: `token_` is the next one not yet taken, and the methods
// decide by it what to read. Declarations are added to the module first and then filled in place,
// so a parse that fails leaves the half-read one there.
class Parser {
public:
  explicit Parser(Module& module) : module_(module), lexer_(*module.source), token_(lexer_.next()) {}

  // Imports count only before the first declaration. A later `import` reaches `item` as a keyword,
  // and `kindOf` rejects it.
  void file() {
    while (accept("import")) {
      module_.imports.push_back(path("/"));
      expect(";");
    }
    while (token_.kind != Token::end) item("", 0);
  }

private:
  static constexpr int deepestNesting = 16;

  // Tokens.

  /// Every bracket that it passes is opened or closed, as the grammar accepts no other; so those that are still open
  /// are known when the file ends too early.
  Token advance() {
    if (token_.kind == Token::symbol && std::string_view("{([").find(token_.text[0]) != std::string_view::npos) {
      open_.push_back(token_.at);
    } else if (token_.kind == Token::symbol && std::string_view("})]").find(token_.text[0]) != std::string_view::npos &&
               !open_.empty()) {
      // The test for an empty stack matters: a stray `}` at the top level gets here with nothing
      // open, because `item` takes any token as a keyword before `kindOf` looks at it.
      open_.pop_back();
    }
    return std::exchange(token_, lexer_.next());
  }
  bool sees(std::string_view text) const { return token_.text == text; }
  bool accept(std::string_view text) { return sees(text) && (advance(), true); }

  [[noreturn]] void expected(std::string_view what) const {
    if (token_.kind == Token::end && !open_.empty()) failUnclosed(open_.back());
    fail(token_.at, "expected {}, found {}", what,
         token_.kind == Token::end ? "the end of the file" : "'" + token_.text + "'");
  }
  void expect(std::string_view text) {
    if (!accept(text)) expected(fmt::format("'{}'", text));
  }

  Token name() {
    if (token_.kind != Token::name) expected("a name");
    return advance();
  }

  Word path(std::string_view separator) {
    // For `Fru/Ham` the text becomes "Fru/Ham", while the location stays that of `Fru`.
    Word path = name();
    while (accept(separator)) path.text.append(separator).append(name().text);
    return path;
  }

  Literal literal() {
    Location const at = token_.at;
    bool const negative = accept("-");
    if (token_.kind == Token::symbol || token_.kind == Token::end) expected("a value");
    Literal literal = advance();
    literal.text.insert(0, negative ? "-" : "");
    // For `-5` the text is "-5" and the location is the minus sign's, noted before it was taken.
    literal.at = at;
    return literal;
  }

  /// The rest of a list whose opening bracket has been read. A comma may follow the last element.
  void list(std::string_view closing, auto element) {
    while (!accept(closing)) {
      element();
      // The closing text is only looked at here and taken at the head of the loop. So `a, b,)`
      // passes: after the last comma the loop finds `)` and ends.
      if (!sees(closing) && !accept(",")) expected(fmt::format("',' or '{}'", closing));
    }
  }

  std::string nativeBlock() {
    // The brace is not taken with `accept`: `advance` would push it on `open_` and have the lexer
    // read the C++ text behind it as tokens.
    if (!sees("{")) expected("'{'");
    std::string text = lexer_.nativeBlock(token_.at);
    // The brace is closed already, with the text.
    token_ = lexer_.next();
    return text;
  }

  // Files and types.

  void item(std::string const& scope, int depth) {
    // `file` starts at 0 and each namespace block adds 1, so sixteen blocks may be nested, and
    // what stands in a seventeenth is refused. `namespace A::B` counts once. The limit bounds the
    // recursion.
    if (depth > deepestNesting) fail(token_.at, "namespaces are nested too deeply");
    if (token_.kind == Token::end) expected("a declaration");
    if (accept("namespace")) {
      std::string const inner = (scope.empty() ? "" : scope + "::") + path("::").text;
      expect("{");
      while (!accept("}")) item(inner, depth + 1);
    } else if (accept("native")) {
      // A prologue belongs to the module as a whole and keeps neither a scope nor a place among
      // the items.
      if (accept("prologue")) return module_.prologues.push_back(nativeBlock());
      module_.items.emplace_back(Native{scope, nativeBlock()});
    } else if (accept("extern")) {
      externalType(newType(scope));
    } else {
      Token const keyword = advance();
      type(newType(scope), keyword);
    }
  }

  Type& newType(std::string const& scope) {
    auto& type = std::get<Type>(module_.items.emplace_back(std::in_place_type<Type>));
    type.scope = scope;
    return type;
  }

  void externalType(Type& type) {
    expect("object");
    type.kind = Type::object;
    type.external = true;
    type.name = name();
    // Each further `::` moves the name read so far into the scope. For `Fru::Ham::Egg` the scope
    // grows to `Fru`, then `Fru::Ham`, and `Egg` is left as the name. Inside a namespace the parts
    // are appended to its scope.
    while (accept("::")) {
      type.scope += (type.scope.empty() ? "" : "::") + type.name.text;
      type.name = name();
    }
    expect(";");
  }

  static Type::Kind kindOf(Token const& keyword) {
    if (keyword.text == "enum") return Type::enumeration;
    if (keyword.text == "value") return Type::value;
    if (keyword.text == "entity") return Type::entity;
    if (keyword.text == "object") return Type::object;
    if (keyword.text == "reactor") return Type::reactor;
    fail(keyword.at, "expected 'enum', 'value', 'entity', 'object', 'reactor' or 'namespace'");
  }

  void type(Type& type, Token const& keyword) {
    type.kind = kindOf(keyword);
    type.doc = keyword.doc;
    type.name = name();
    if (type.kind == Type::enumeration) return enumerators(type);

    if (accept("(")) list(")", [&] { constructorParameter(type.parameters.emplace_back()); });
    if (accept(":")) {
      type.baseName = path("::");
      if (accept("(")) {
        // Set before the list is read, so that `: Base()` gives an empty list and `: Base` none at
        // all.
        type.baseArguments.emplace();
        list(")", [&] { type.baseArguments->push_back(literal()); });
      }
    }
    traits(type.traits);
    expect("{");
    while (!accept("}")) member(type);
  }

  void enumerators(Type& type) {
    expect("{");
    list("}", [&] {
      Attr& enumerator = newAttr(type, Attr::enumerator, name());
      if (accept("=")) enumerator.value = literal();
    });
  }

  void constructorParameter(Parameter& parameter) {
    parameter.name = name();
    if (accept("=")) parameter.fallback = literal();
  }

  void traits(Traits& traits) {
    if (!accept("[")) return;
    list("]", [&] {
      Word const trait = name();
      traits.add(trait, accept("=") ? literal() : Token{});
    });
  }

  // Members. No word is reserved: an attribute may well be called `value`.

  void member(Type& type) {
    Token const first = name();
    // The second token decides, since the first may be a plain attribute name: `value Seat` opens
    // a nested type, while `value : U32` is an attribute called `value`. This is noted before any
    // `accept` moves on.
    bool const nameFollows = token_.kind == Token::name;
    if (first.text == "native" && (nameFollows || sees("{"))) {
      bool const forNotifiee = accept("notifiee");
      (forNotifiee ? type.notifieeNatives : type.natives).push_back(nativeBlock());
    } else if (first.text == "reserved" && accept(";")) {
      // With its name cleared, the entry is not found by a lookup for `reserved`, yet it still
      // holds its place in the list.
      newAttr(type, Attr::reserved, first).name.text.clear();
    } else if (first.text == "slots" && nameFollows) {
      list(";", [&] { type.slots.push_back(name()); });
    } else if (first.text == "const" && nameFollows) {
      constant(newAttr(type, Attr::constant, name()), first.doc);
    } else if ((first.text == "enum" || first.text == "value") && nameFollows) {
      if (!type.isCounted()) fail(first.at, "a value cannot hold the declaration of a type");
      // `this->` is needed because the parameter `type` hides the method.
      this->type(newNestedType(type), first);
    } else if (accept("(")) {
      procedure(newAttr(type, Attr::procedure, first));
    } else {
      data(newAttr(type, Attr::data, first));
      if (type.attrs.back().has(Trait::queue)) addQueueMetadata(type);
    }
  }

  static Attr& newAttr(Type& type, Attr::Form form, Token const& name) {
    Attr& attr = type.attrs.emplace_back();
    attr.form = form;
    attr.doc = name.doc;
    attr.name = name;
    attr.owner = &type;
    return attr;
  }

  static Type& newNestedType(Type& outer) {
    Type& type = outer.nested.emplace_back();
    type.scope = outer.scope;
    type.enclosing = &outer;
    type.position = outer.attrs.size();
    return type;
  }

  TypeUse typeUse() {
    TypeUse use;
    use.hold = accept("ref") ? TypeUse::ref : accept("child") ? TypeUse::child : TypeUse::value;
    // `const` is looked for only after `ref`; anywhere else it would be taken for the type's name.
    use.isConst = use.hold == TypeUse::ref && accept("const");
    use.name = path("::");
    return use;
  }

  void constant(Attr& attr, Doc const& doc) {
    // The documentation stands before `const`, so it came with that token and not with the name,
    // from which `newAttr` took its own.
    attr.doc = doc;
    expect(":");
    attr.use = typeUse();
    expect("=");
    attr.value = literal();
    expect(";");
  }

  void data(Attr& attr) {
    if (accept("[")) {
      attr.key = typeUse();
      expect("]");
    }
    expect(":");
    attr.use = typeUse();
    if (attr.isChild() && accept("(")) {
      attr.childArguments.emplace();
      list(")", [&] { attr.childArguments->push_back(name()); });
    }
    if (accept("in")) {
      Literal const min = literal();
      expect("..");
      attr.range = {min, literal()};
    }
    // The form changes only after the child's arguments are read, since `isChild` holds for `data`
    // alone, and before the next line takes the `=>`.
    if (sees("=>")) attr.form = Attr::alias;
    if (accept("=") || accept("=>")) attr.value = literal();
    traits(attr.traits);
    expect(";");
  }

  void procedure(Attr& attr) {
    list(")", [&] {
      Parameter& parameter = attr.parameters.emplace_back();
      parameter.name = name();
      expect(":");
      parameter.out = accept("out");
      parameter.copy = !parameter.out && accept("copy");
      parameter.use = typeUse();
    });
    if (accept(":")) attr.use = typeUse();
    if (accept("on")) reaction(attr.reaction.emplace());
    traits(attr.traits);
    expect(";");
  }

  void reaction(Reaction& reaction) {
    reaction.watched = name();
    expect(".");
    reaction.attr = name();
    if (!accept("(")) return;
    reaction.argument = name();
    expect(")");
  }

  /// Gives the queue that was just read its companion: the two indexes, as a value type and as an attribute.
  static void addQueueMetadata(Type& type) {
    auto const queue = std::prev(type.attrs.end());
    auto const word = [&](std::string text) { return Token{{std::move(text), queue->name.at}, Token::name, {}}; };

    Type& indexes = newNestedType(type);
    indexes.kind = Type::value;
    indexes.implicit = true;
    indexes.name = word(capitalized(queue->name.text) + "Metadata");
    indexes.doc = {
        fmt::format(" The index of the head of `{}`, and the one that its next entry gets.", queue->name.text)};
    indexes.traits.add(word("equality"), {});
    for (char const* field : {"headIndex", "nextIndex"}) {
      // Each index is both a constructor parameter and a field, under the same name.
      indexes.parameters.emplace_back().name = word(field);
      newAttr(indexes, Attr::data, word(field)).use.name = word("U32");
    }

    newAttr(type, Attr::queueMetadata, word(queue->name.text + "Metadata")).use.name = indexes.name;
    // A queue `orders` leaves the list ending in `ordersMetadata`, `orders`, the order on which
    // `Attr::queueOfMetadata` relies. Splicing relinks the element, so pointers to it stay good.
    type.attrs.splice(type.attrs.end(), type.attrs, queue);
  }

  // The order of these members matters: they are initialized as declared, and `token_` gets its
  // first value from `lexer_`, which reads the module's source.
  Module& module_;
  Lexer lexer_;
  Token token_;
  /// Where the brackets that are open stand, the innermost last.
  std::vector<Location> open_;
};

} // namespace

void parse(Module& module) { Parser(module).file(); }

} // namespace kivc
