#!/usr/bin/env python3
"""Random programs run through both evaluation tiers, their outputs compared.

The fast tier (direct operator chains, frameless calls and branches, direct set-words and
loop bodies) must do exactly what the tree-walker does (ZOR_EVAL_TIER=0): the same output,
the same error reports, the same exit status, the same overflow depth, also for code that
changes itself while it runs. The hand-written scripts cover the cases someone thought of;
this generator mixes the constructs the direct paths take and refuse in combinations nobody
wrote down. Each program comes from its seed alone, so a finding is reproduced by its seed.

    tier_diff.py [--zor build/zor] [--count 1000] [--seed 1] [--timeout 5] [--jobs N]
                 [--out build-fuzz/tier-findings] [--torture] [--show SEED]

A difference or a crash (even one both tiers agree on) writes SEED.zor, SEED.fast and
SEED.tier0 (stdout, stderr and status of each run) under the findings folder; the run goes
on, and the exit status is 1 if there was any.
--torture runs both with the collector on every allocation (ZOR_GC_TORTURE=1); --show SEED
prints the program of that seed and runs nothing.
"""

import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

EDGE_INTS = ["0", "1", "-1", "2", "3", "7", "-7", "31", "65536", "2147483647", "-2147483648",
             "2147483646", "-2147483647", "1000000"]
FLOATS = ["0.0", "2.5", "-1.5", "1e10", "0.1", "1.0", "-0.0", "1e308"]
ARITH_OPS = ["+", "-", "*", "/", "%", "//", "**"]
CMP_OPS = ["=", "<>", "==", "<", "<=", ">", ">=", "=?"]
LOGIC_OPS = ["and", "or", "xor"]
GLOBALS = ["ga", "gb", "gc"]


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.funcs = []          # (name, params, recursive?)
        self.locals = []         # words visible as locals in the body being written
        self.in_func = False
        self.in_loop = 0
        self.counter = 0
        self.blocks = []         # names of global blocks that code can run and change

    def chance(self, p):
        return self.r.random() < p

    def pick(self, seq):
        return self.r.choice(seq)

    def fresh(self, stem):
        self.counter += 1
        return "%s%d" % (stem, self.counter)

    # --- expressions -------------------------------------------------------------------

    def literal(self):
        k = self.r.random()
        if k < 0.65:
            return str(self.r.randint(-3, 12))
        if k < 0.82:
            return self.pick(EDGE_INTS)
        if k < 0.9:
            return self.pick(FLOATS)
        if k < 0.95:
            return self.pick(["none", "true", "false", '"s"', "[1 2]", "'w", "#i"])
        return self.pick(["()", "no-such-word", "(1 / 0)"])

    def word(self):
        pool = GLOBALS + self.locals
        return self.pick(pool)

    def operand(self, depth):
        k = self.r.random()
        if k < 0.35:
            return self.literal()
        if k < 0.65:
            return self.word()
        if k < 0.8 and depth > 0:
            return "(" + self.expr(depth - 1) + ")"
        if k < 0.9 and depth > 0 and self.funcs:
            return self.call(depth - 1)
        if k < 0.95 and depth > 0:
            return "(" + self.pick(["any", "all"]) + " [" + " ".join(self.expr(depth - 1) for _ in range(self.r.randint(1, 3))) + "])"
        return self.pick(["o/v", "(length? blk)", "blk/1", "(ga: ga + 1)"])

    def chain(self, depth):
        # No precedence: operators apply left to right, so a comparison can only end an
        # arithmetic chain, and logic operators join parenthesised comparisons; the odd
        # mix that fails (a logic! meeting +) is left to the rarer operands.
        parts = [self.operand(depth)]
        for _ in range(self.r.randint(0, 3)):
            parts.append(self.pick(ARITH_OPS))
            parts.append(self.operand(depth))
        k = self.r.random()
        if k < 0.2:
            parts += [self.pick(CMP_OPS), self.operand(depth)]
        elif k < 0.25 and depth > 0:
            parts = ["(%s %s %s)" % (" ".join(parts), self.pick(CMP_OPS), self.operand(0)),
                     self.pick(LOGIC_OPS), "(%s)" % self.cond(depth - 1)]
        elif k < 0.3:
            parts += [self.pick(["and", "or", "xor"]), self.operand(depth)]
        return " ".join(parts)

    def cond(self, depth):
        k = self.r.random()
        if k < 0.7:
            return "%s %s %s" % (self.chain(0) if self.chance(0.4) else self.operand(depth), self.pick(CMP_OPS),
                                 self.operand(depth))
        if k < 0.8 and depth > 0:
            return "(%s) %s (%s)" % (self.cond(depth - 1), self.pick(LOGIC_OPS), self.cond(depth - 1))
        if k < 0.85:
            return self.pick(["true", "false", "none", "0", "()"])
        return self.expr(depth)

    def call(self, depth):
        name, params, rec = self.pick(self.funcs)
        if "r" in params:
            if self.chance(0.5):
                name += "/r"
            else:
                params = params[:-2]
        args = []
        for i, _ in enumerate(params):
            if rec and i == 0:
                args.append(str(self.r.randint(-1, 5)) if self.chance(0.8) else self.chain(0))
            else:
                args.append(self.expr(max(depth, 0)) if depth > 0 else self.operand(0))
        if self.chance(0.04) and args:
            args = args[:-1]  # a call missing an argument
        return " ".join([name] + args)

    def coded_call(self, depth):
        """A call of a native or an action, through a word or a path with refinements."""
        a = lambda: self.expr(depth) if self.chance(0.3) else self.operand(depth)
        forms = [
            "max %s %s" % (a(), a()), "negate %s" % a(), "absolute %s" % a(),
            "pick [10 20 30] %s" % a(), "length? reduce [%s %s]" % (a(), a()),
            "copy/part \"abcdef\" %s" % a(), "length? append/only copy [] %s" % a(),
            "length? append/dup copy [x] %s %s" % (a(), a()),
            "mold head insert/part/dup copy [] [p q r] %s %s" % (a(), a()),
            "index? find/tail \"abcabc\" %s" % self.pick(['"b"', '"c"', a()]),
            "mold copy/part/deep [[1] [2]] %s" % a(), "first copy/part [x y z] %s" % a(),
            "append/only/only copy [] 1", "copy/part", "append/nothing [] 1",
        ]
        return "(%s)" % self.pick(forms)

    def expr(self, depth=2):
        if depth > 0 and self.chance(0.1):
            return self.coded_call(depth - 1)
        k = self.r.random()
        if k < 0.5:
            return self.chain(depth)
        if k < 0.65 and self.funcs and depth > 0:
            return self.call(depth)
        if k < 0.75 and depth > 0:
            return "either %s [%s] [%s]" % (self.cond(depth - 1), self.body_value(depth - 1), self.body_value(depth - 1))
        if k < 0.8 and depth > 0:
            return "if %s [%s]" % (self.cond(depth - 1), self.body_value(depth - 1))
        if k < 0.84 and depth > 0:
            return "unless %s [%s]" % (self.cond(depth - 1), self.body_value(depth - 1))
        if k < 0.88 and depth > 0:
            return "case [%s [%s] %s [%s]]" % (self.cond(depth - 1), self.expr(depth - 1),
                                               self.cond(depth - 1), self.expr(depth - 1))
        if k < 0.92:
            return "%s: %s" % (self.word(), self.chain(max(depth - 1, 0)))
        if k < 0.95 and depth > 0:
            return "catch [%s]" % self.body_value(depth - 1, allow_throw=True)
        if k < 0.97 and depth > 0:
            return "do [%s]" % self.body_value(depth - 1)
        return self.chain(depth)

    def body_value(self, depth, allow_throw=False):
        """A short block body: a few expressions, maybe an exit among them."""
        items = []
        for _ in range(self.r.randint(0, 2)):
            items.append(self.expr(depth))
        k = self.r.random()
        if allow_throw and k < 0.5:
            items.append("throw " + self.operand(0))
        elif self.in_func and k < 0.15:
            items.append(self.pick(["return " + self.operand(0), "exit"]))
        elif self.in_loop and k < 0.22:
            items.append(self.pick(["break", "continue", "break/return " + self.operand(0)]))
        items.append(self.expr(depth) if items == [] or self.chance(0.8) else self.operand(0))
        return " ".join(items)

    # --- statements --------------------------------------------------------------------

    def show(self, e):
        k = self.r.random()
        if k < 0.45:
            return "print [%s]" % e
        if k < 0.6:
            return "probe %s" % e
        if k < 0.75:
            return "print mold %s" % e
        return "print try/all [%s]" % e

    def loop_stmt(self, depth):
        self.in_loop += 1
        body = " ".join(self.stmt(depth - 1) for _ in range(self.r.randint(1, 3)))
        k = self.r.random()
        if k < 0.2:
            s = "loop %d [%s]" % (self.r.randint(0, 4), body)
        elif k < 0.4:
            s = "repeat i %d [prin [i \"\"] %s]" % (self.r.randint(0, 4), body)
        elif k < 0.6:
            c = self.fresh("k")
            s = "%s: 0 while [%s < %d] [%s: %s + 1 %s]" % (c, c, self.r.randint(0, 4), c, c, body)
        elif k < 0.75:
            c = self.fresh("k")
            s = "%s: 0 until [%s: %s + 1 %s %s > %d]" % (c, c, c, body, c, self.r.randint(0, 4))
        else:
            s = "foreach v [%s] [prin [v \"\"] %s]" % (" ".join(self.literal() for _ in range(self.r.randint(0, 4))), body)
        self.in_loop -= 1
        if self.chance(0.5):
            s = "print [\"loop:\" mold %s]" % ("(" + s + ")")
        return s

    def selfmod_stmt(self):
        """Code that changes itself, or the words its code calls, while it runs."""
        k = self.r.randint(0, 11)
        b = self.fresh("body")
        if k == 0:
            return ("n: 0 %s: [n: n + 1 %s if n < %d [append %s [%s]]] loop %d %s print [\"len\" length? %s n]"
                    % (b, self.expr(1), self.r.randint(1, 4), b, self.expr(1), self.r.randint(1, 5), b, b))
        if k == 1:
            pos = self.r.randint(1, 9)
            return ("%s: [poke %s %d %s %s %s] print try/all [do %s] print try/all [do %s]"
                    % (b, b, pos, self.literal(), self.expr(1), self.expr(1), b, b))
        if k == 2:
            op = self.pick(ARITH_OPS[:5] + CMP_OPS[:6])
            alt = self.pick(["subtract", "add", "multiply", "greater?", "lesser?", "equal?"])
            return ("saved-op: get '%s set '%s make op! :%s print try/all [%s] %s set '%s :saved-op print [%s]"
                    % (op, op, alt, self.expr(2), self.show(self.expr(1)), op, self.expr(1)))
        if k == 3:
            nat = self.pick(["either", "if", "unless", "any", "all", "loop", "return"])
            spec = {"either": "[c a b]", "if": "[c a]", "unless": "[c a]", "any": "[b]", "all": "[b]",
                    "loop": "[n b]", "return": "[v]"}[nat]
            return ("saved-nat: :%s rs: copy [] repeat i 3 [append rs try/all [%s] if i = 2 [set '%s func %s [\"replaced\"]]] set '%s :saved-nat print mold rs"
                    % (nat, self.expr(2), nat, spec, nat))
        if k == 4 and self.funcs:
            name, params, _ = self.pick(self.funcs)
            return ("fb: body-of :%s insert fb [ga: ga + 1] print try/all [%s] print [ga mold fb]"
                    % (name, self.call(1) if self.funcs else "1"))
        if k == 5 and self.funcs:
            name, params, _ = self.pick(self.funcs)
            return ("fb: body-of :%s print try/all [%s] change fb [%s] print try/all [%s]"
                    % (name, self.call(1), self.literal(), self.call(1)))
        if k == 6:
            return ("ctx: make object! [ga: %s gb: %s] %s: [print [ga gb] bind %s ctx] do %s do %s"
                    % (self.literal(), self.literal(), b, b, b, b))
        if k == 7:
            f = self.fresh("rf")
            return ("%s: func [n] [%s: func [n] [n * 100] %s] print try/all [%s 1 %s 2]"
                    % (f, f, self.chain_with("n"), f, f))
        if k == 8:
            c = self.fresh("k")
            return ("%s: 0 cnd: [%s < %d] wb: [%s: %s + 1 if %s = 2 [append wb [prin [%s \"\"]]] if %s = 3 [poke cnd 3 %d]] print try/all [while cnd wb] print [%s]"
                    % (c, c, self.r.randint(2, 6), c, c, c, self.expr(1), c, self.r.randint(0, 8), c))
        if k == 9:
            return ("%s: [%s] print try/all [loop 3 [remove %s insert %s [%s] do %s]]"
                    % (b, self.expr(1), b, b, self.expr(1), b))
        if k == 10:
            return ("fb: [prin [v \"\"] if v = 2 [clear skip fb 2]] foreach v [1 2 3 4] fb print mold fb")
        code = self.fresh("code")
        return ("%s: [%s (poke %s %d %s %s) %s] print try/all [do %s]"
                % (code, self.expr(1), code, self.r.randint(1, 6), self.literal(), self.literal(), self.expr(1), code))

    def chain_with(self, w):
        saved = self.locals
        self.locals = [w]
        e = self.chain(1)
        self.locals = saved
        return e

    def deep_stmt(self):
        """A recursion without end, and how deep it got before the overflow: the fast
        paths must give way near the stack's end so that it strikes at the same depth."""
        d = self.fresh("deep")
        extra = ["p%d" % i for i in range(self.r.randint(0, 6))]
        locs = ["x"] + ["q%d" % i for i in range(self.r.randint(0, 5))]
        saved = self.locals, self.in_func
        self.locals, self.in_func = ["n"] + extra + locs, True
        # The lead must not fail, or the recursion would never start: numbers only, and
        # operators that cannot.
        def safe(nest=1):
            k = self.r.random()
            if k < 0.3:
                v = str(self.r.randint(-3, 9))
            elif k < 0.6:
                v = self.pick(["n", "x", "ga", "o/v"] + extra)
            elif k < 0.7:
                v = self.pick(["2.5", "2147483647", "-2147483648"])
            elif nest > 0:
                v = "(" + safe(nest - 1) + ")"
            else:
                v = "1"
            for _ in range(self.r.randint(0, 2 if nest > 0 else 1)):
                v += " %s %s" % (self.pick(["+", "-", "*"]), safe(0) if nest > 0 else str(self.r.randint(0, 5)))
            return v
        lead = ["x: 0"]
        for _ in range(self.r.randint(0, 3)):
            k = self.r.random()
            if k < 0.3:
                lead.append(safe())
            elif k < 0.55:
                lead.append("%s: %s" % (self.pick(locs + ["o/v", "ga"]), safe()))
            elif k < 0.8:
                lead.append("%s %s %s %s [%s]" % (self.pick(["if", "unless"]), safe(0), self.pick(CMP_OPS[:6]),
                                                  self.r.randint(-3, 9), safe()))
            else:
                lead.append("either %s %s %s [%s] [%s]" % (safe(0), self.pick(CMP_OPS[:6]), self.pick(["n", "x", "3"]),
                                                           safe(), safe()))
        call = " ".join([d, self.pick(["n - 1", "n + 1", "(n - 1)", "n"])] + [safe(0) for _ in extra])
        for _ in range(self.r.randint(0, 3)):
            call = self.pick([
                "1 + %s", "(%s)", "either n < -100000000 [0] [%s]", "if true [%s]", "unless false [%s]",
                "any [false %s]", "all [true %s]", "loop 1 [%s]", "repeat i 1 [%s]", "foreach v [1] [%s]",
                "do [%s]", "catch [%s]", "x: %s", "o/v: %s", "return %s", "helper %s", "helper2 1 %s",
                "while [true] [break/return %s]", "case [true [%s]]", "either n > -100000000 [%s] [0]",
                "if n < -100000000 [return 0] %s", "(n + 1) * %s", "reduce [%s]", "ga: %s + n",
            ]) % call
        place = self.r.randint(0, len(lead))
        body = lead[:place] + ["depth: depth + 1"] + lead[place:] + [call]
        if self.chance(0.3):
            body.append(safe())
        self.locals, self.in_func = saved
        spec = " ".join(["n"] + extra + ["/local"] + locs)
        args = " ".join(["100000000"] + [str(self.r.randint(0, 9)) for _ in extra])
        run = "%s [%s %s]" % (self.pick(["try", "try/all"]), d, args)
        around = self.pick(["r: %s", "r: loop 1 [%s]", "r: helper %s", "r: do [%s]", "r: catch [%s]",
                            "r: either true [%s] [0]", "r: (%s)"]) % run
        return ("%s: func [%s] [%s] depth: 0 %s print [either error? r [r/id] [mold r] depth]"
                % (d, spec, " ".join(body), around))

    def nest_stmt(self):
        """Code nested deeper than the script's loader accepts, built at run time: near the
        native depth limit the direct paths must fail the way the full ones do."""
        n = self.pick(["50", "700", "3000", "5000", "6000", "9000", "30000"])
        inner, build = self.pick([
            ("[%s]" % self.chain(0), "to paren! reduce [b]"),
            ("[%s]" % self.chain(0), "reduce ['if true b]"),
            ("[%s]" % self.chain(0), "reduce ['either 1 > 0 b [0]]"),
            ("[2]", "reduce [1 '+ to paren! b]"),
            ("[2]", "reduce ['any b]"),
            ("[2]", "reduce ['do b]"),
            ("[2]", "reduce [to set-word! 'x to paren! b]"),
        ])
        run = self.pick(["try reduce [b]", "try/all b", "try [do b]", "try/all [helper do b]"])
        return ("b: %s loop %s [b: %s] set/any 'r %s print [mold type? get/any 'r ga]"
                % (inner, n, build, run))

    def error_stmt(self, depth):
        e = self.pick([
            "1 / 0", "5 % 0", "-2147483648 / -1", "-2147483648 % -1", "1 + \"a\"", "no-such-word + 1",
            "x: ()", "either () [1] [2]", "if true 5", "2147483647 + 1 / 0",
            self.expr(depth),
        ])
        if self.funcs and self.chance(0.3):
            name, params, _ = self.pick(self.funcs)
            e = name  # missing all its arguments
        return self.pick(["print try/all [%s]", "r: try [%s] print [r/id r/near]", "print mold try [%s]"]) % e

    def trace_stmt(self):
        e = " ".join(self.stmt(1) for _ in range(self.r.randint(1, 2)))
        return ("events: copy [] print try/all [do/trace [%s] :tracer] print [length? events mold copy/part events 12]" % e)

    def stmt(self, depth=2):
        k = self.r.random()
        if k < 0.25:
            return self.show(self.expr(depth))
        if k < 0.35:
            return "%s: %s" % (self.word(), self.expr(depth))
        if k < 0.45 and depth > 0:
            return "%s %s [%s]" % (self.pick(["if", "unless"]), self.cond(depth - 1),
                                   " ".join(self.stmt(depth - 1) for _ in range(self.r.randint(1, 2))))
        if k < 0.5 and depth > 0:
            return "either %s [%s] [%s]" % (self.cond(depth - 1), self.stmt(depth - 1), self.stmt(depth - 1))
        if k < 0.62 and depth > 0:
            return self.loop_stmt(depth)
        if k < 0.68:
            return self.error_stmt(depth)
        if k < 0.72:
            return "o/v: %s" % self.expr(1)
        if k < 0.76 and self.in_func:
            return "if %s [return %s]" % (self.cond(1), self.expr(1))
        if k < 0.8 and self.in_loop:
            return "if %s [%s]" % (self.cond(1), self.pick(["break", "continue", "break/return " + self.operand(0)]))
        if k < 0.85 and depth > 0:
            return "print [\"catch:\" mold catch [%s]]" % self.body_value(depth - 1, allow_throw=True)
        if k < 0.88:
            return "print try/all [do kept]"
        if k < 0.89:
            return "recycle none"
        if k < 0.895:
            return self.pick(["quit/return %s" % self.pick(["3", "ga", "n", "0"]), "halt"])
        return self.show(self.expr(depth))

    def func_def(self):
        name = self.fresh("f")
        rec = self.chance(0.5)
        nparams = self.r.randint(1 if rec else 0, 3)
        params = ["n"] + ["a%d" % i for i in range(1, nparams)] if rec else ["a%d" % i for i in range(nparams)]
        nlocals = self.r.randint(0, 2)
        locs = ["l%d" % i for i in range(nlocals)]
        typed = [p + " " + self.pick(["[integer!]", "[number!]", "[any-type!]", "[integer! none!]"])
                 if self.chance(0.2) else p for p in params]
        refine = self.chance(0.25)
        spec = " ".join(typed + (["/r", "ra"] if refine else []) + (["/local"] + locs if locs else []))
        if refine:
            params = params + ["r", "ra"]
        self.in_func = True
        self.locals = params + locs
        items = []
        # Leading plain expressions and branches, the part run before the body's frame.
        for _ in range(self.r.randint(0, 3)):
            kk = self.r.random()
            if kk < 0.4:
                items.append(self.chain(1))
            elif kk < 0.6:
                items.append("%s: %s" % (self.word(), self.chain(1)))
            elif kk < 0.8:
                items.append("%s %s [%s]" % (self.pick(["if", "unless"]), self.cond(0),
                                             self.pick(["return " + self.operand(0), self.operand(0), "exit", self.chain(0)])))
            else:
                items.append("either %s [%s] [%s]" % (self.cond(0), self.body_value(0), self.body_value(0)))
        if rec:
            recall = " ".join([name, "n - 1"] + [self.operand(0) for _ in params[1:]])
            items.append(self.pick([
                "if n < 1 [return %s]" % self.operand(0),
                "either n < 1 [%s] [%s]" % (self.operand(0), self.chain(0)),
            ]))
            # the recursive step sits after the guard
            self.funcs.append((name, params, True))
            self.funcs, saved = [f for f in self.funcs if f[0] == name or not f[2]] or self.funcs, self.funcs
            items.append(self.pick([
                "%s + (%s)" % (self.operand(0), recall),
                "%s: %s %s" % (self.word(), recall, self.pick(ARITH_OPS[:3])) + " " + self.operand(0),
                "either %s [%s] [%s]" % (self.cond(0), recall, self.expr(0)),
                recall,
            ]))
            self.funcs = saved
            self.funcs.pop()
        for _ in range(self.r.randint(0, 3)):
            items.append(self.stmt(1))
        if self.chance(0.15):
            # Code bound to this function's context, kept after the call and run later,
            # from another call of the same function or from outside any.
            items.append("if %s [kept: [%s]]" % (self.cond(0), self.expr(1)))
        if self.chance(0.8):
            items.append(self.expr(1))
        self.in_func = False
        self.locals = []
        self.funcs.append((name, params, rec))
        return "%s: func [%s] [%s]" % (name, spec, " ".join(items))

    def program(self):
        out = ["Zor []",
               "ga: 1 gb: 2.5 gc: -3 x: 0 blk: [3 4 5] o: make object! [v: 5] kept: [ga]",
               "tracer: func [event code offset value ref frame] [append events event]",
               "helper: func [a] [a] helper2: func [a b] [b]"]
        for _ in range(self.r.randint(1, 4)):
            out.append(self.func_def())
        for _ in range(self.r.randint(3, 12)):
            k = self.r.random()
            if k < 0.15:
                out.append(self.func_def())
            elif k < 0.32:
                out.append(self.selfmod_stmt())
            elif k < 0.45:
                out.append(self.deep_stmt())
            elif k < 0.47:
                out.append(self.nest_stmt())
            elif k < 0.52:
                out.append(self.trace_stmt())
            elif self.chance(0.8):
                # Most statements run under try/all, so that one error does not end the
                # program and its report is compared where it happened.
                out.append("print try/all [%s]" % self.stmt(2))
            else:
                out.append(self.stmt(2))
        if self.chance(0.3):
            # Uncaught at the end: the console's report and exit status are compared too.
            out.append(self.pick(["print %s" % self.expr(2), self.stmt(2), "1 / 0", "f-undefined 1"]))
        return "\n".join(out) + "\n"


def run_one(zor, path, tier0, timeout, home, torture):
    env = dict(os.environ, HOME=home)
    if torture:
        env["ZOR_GC_TORTURE"] = "1"
    env.pop("ZOR_EVAL_TIER", None)
    if tier0:
        env["ZOR_EVAL_TIER"] = "0"
    try:
        done = subprocess.run([zor, os.path.basename(path)], cwd=os.path.dirname(path), env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        return (done.stdout, done.stderr, done.returncode)
    except subprocess.TimeoutExpired:
        return (b"", b"", "timeout")


def check(zor, seed, timeout, work, home, torture):
    text = Gen(seed).program()
    path = os.path.join(work, "p%d.zor" % seed)
    with open(path, "w") as f:
        f.write(text)
    fast = run_one(zor, path, False, timeout, home, torture)
    slow = run_one(zor, path, True, timeout, home, torture)
    os.unlink(path)
    return seed, text, fast, slow


def describe(result):
    out, err, status = result
    return b"--- status: %s\n--- stdout:\n%s--- stderr:\n%s" % (str(status).encode(), out, err)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--zor", default="build/zor")
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=5.0)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--out", default="build-fuzz/tier-findings")
    ap.add_argument("--show", type=int)
    # The collector on every allocation: a cell a direct path keeps where the collector
    # cannot see it shows up as a crash or a wrong value.
    ap.add_argument("--torture", action="store_true")
    args = ap.parse_args()
    if args.show is not None:
        sys.stdout.write(Gen(args.show).program())
        return 0
    zor = os.path.abspath(args.zor)
    found = 0
    timeouts = 0
    crashes = 0
    with tempfile.TemporaryDirectory(prefix="zor-tier-") as work:
        home = os.path.join(work, "home")
        os.mkdir(home)
        seeds = range(args.seed, args.seed + args.count)
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for seed, text, fast, slow in pool.map(lambda s: check(zor, s, args.timeout, work, home, args.torture),
                                                        seeds):
                if fast[2] == "timeout" and slow[2] == "timeout":
                    timeouts += 1
                # A crash is worth a look even when both tiers agree on it: a negative status
                # is a signal, and the program's own fault handler reports a Runtime Error.
                crashed = any(isinstance(r[2], int) and r[2] < 0 or b"*** Runtime Error" in r[0] + r[1]
                              for r in (fast, slow))
                if crashed:
                    crashes += 1
                    print("seed %d: crashed (status %s / %s)" % (seed, fast[2], slow[2]), flush=True)
                if fast == slow and not crashed:
                    continue
                found += fast != slow
                os.makedirs(args.out, exist_ok=True)
                base = os.path.join(args.out, str(seed))
                with open(base + ".zor", "w") as f:
                    f.write(text)
                with open(base + ".fast", "wb") as f:
                    f.write(describe(fast))
                with open(base + ".tier0", "wb") as f:
                    f.write(describe(slow))
                if fast != slow:
                    print("seed %d: the tiers differ (%s)" % (seed, base + ".zor"), flush=True)
    print("%d programs from seed %d: %d differ, %d timed out in both, %d crashed"
          % (args.count, args.seed, found, timeouts, crashes))
    return 1 if found or crashes else 0


if __name__ == "__main__":
    sys.exit(main())
