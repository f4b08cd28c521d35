"""Finds a conditional (`?:`) inside the parentheses of a co_await expression.

GCC 12 destroys a temporary made by a conditional in the operand of co_await twice, so such an
argument is computed into a local first. The scan is one pass over the text's tokens, with
comments and literals skipped whole; each co_await is followed until its operand ends (a `)`
closing around it, or `;`, `,`, `{`, `}`, `&&`, `||`, `?` at its own depth), and a `?` deeper
than the co_await is reported. A scalar conditional is reported too: computing it first costs
nothing.
"""
import re

KEYWORD = 'co_await'

# One token at a time; what matches none (spaces, other operators) is skipped. Comments and
# literals are whole tokens, so a `?` or a parenthesis inside them counts for nothing.
TOKEN = re.compile(r"""
    (?P<comment>//[^\n]*|/\*.*?(?:\*/|\Z))
  | (?P<raw>(?:u8|[uUL])?R"(?P<delimiter>[^()\\\s"]{0,16})\()
  | (?P<literal>(?:u8|[uUL])?(?:"(?:[^"\\\n]|\\.)*"?|'(?:[^'\\\n]|\\.)*'?))
  | (?P<number>\.?[0-9](?:[0-9A-Za-z_.]|'(?=[0-9A-Za-z])|[eEpP][+-])*)
  | (?P<word>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<mark>&&|\|\||[()?;,{}])
""", re.S | re.X)


def scan(text):
    """Line numbers of the co_await expressions in `text` whose parentheses hold a `?`."""
    found = []
    awaits = []  # [depth, line, reported], innermost last
    depth, line, counted, pos = 0, 1, 0, 0

    def end_at(level):
        while awaits and awaits[-1][0] >= level:
            awaits.pop()

    while True:
        m = TOKEN.search(text, pos)
        if not m:
            break
        line += text.count('\n', counted, m.start())
        counted, pos = m.start(), m.end()
        kind = m.lastgroup
        if kind == 'raw':
            close = text.find(')' + m.group('delimiter') + '"', pos)
            pos = len(text) if close < 0 else close + len(m.group('delimiter')) + 2
        elif kind == 'word':
            if m.group() == KEYWORD:
                awaits.append([depth, line, False])
        elif kind == 'mark':
            c = m.group()
            if c == '(':
                depth += 1
            elif c == ')':
                depth -= 1
                end_at(depth + 1)
            elif c == '?':
                end_at(depth)
                if awaits and not awaits[-1][2]:
                    awaits[-1][2] = True
                    found.append(awaits[-1][1])
            else:  # ; , { } && ||
                end_at(depth)
    return sorted(found)


def problems_in(label, text):
    """Problems, as "label:line: ..." texts, in the source `text`."""
    if KEYWORD not in text:
        return []
    return [f'{label}:{number}: co_await with a conditional in its parentheses: compute the argument '
            'into a local first (GCC 12 destroys the temporary twice)' for number in scan(text)]
