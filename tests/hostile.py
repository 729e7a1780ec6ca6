"""Hostile argument values for the fuzz suite: objects that convert, fail to convert, raise from
their own protocol methods, or change the containers they sit in while being converted.

Integers are drawn only from ranges whose cost stays small wherever they land: small counts, or
values no conversion accepts. Counts that are valid but large are drawn by the tests themselves,
where they know which ones the module refuses before doing work proportional to them.
"""
from hypothesis import strategies as st


class Boom(Exception):
    """Raised by the caller's own objects; must pass through unchanged."""


class IntSub(int):
    pass


class FloatSub(float):
    pass


class StrSub(str):
    pass


class TupleSub(tuple):
    pass


class ListSub(list):
    pass


class DictSub(dict):
    pass


class Index:
    """Converts through __index__ only."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value

    def __repr__(self):
        return f"Index({self.value!r})"


class Floaty:
    """Converts through __float__ only."""

    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value

    def __repr__(self):
        return f"Floaty({self.value!r})"


class Raising:
    """Every conversion protocol raises `error`."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error

    __float__ = __index__

    def __iter__(self):
        raise self.error

    def __getitem__(self, _):
        raise self.error

    def __len__(self):
        raise self.error

    def __repr__(self):
        return f"Raising({self.error!r})"


class WrongResult:
    """__index__ and __float__ return objects of the wrong type."""

    def __index__(self):
        return 1.5

    def __float__(self):
        return "1.0"

    def __repr__(self):
        return "WrongResult()"


class Mutator:
    """Converts to 0 (or 0.0), but first empties the list or dict it sits in, and calls `hook`."""

    def __init__(self):
        self.container = None
        self.hook = None

    def _fire(self):
        if self.container is not None:
            self.container.clear()
        if self.hook is not None:
            self.hook()

    def __index__(self):
        self._fire()
        return 0

    def __float__(self):
        self._fire()
        return 0.0

    def __repr__(self):
        return "Mutator()"


class SequenceWithoutIter:
    """Supports indexing and len, so it passes as a sequence, but its items come from __getitem__."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]

    def __repr__(self):
        return f"SequenceWithoutIter({self.items!r})"


def plant_mutators(value, hook=None):
    """Points every Mutator inside `value` at the list or dict that holds it."""
    def walk(v, parent):
        if isinstance(v, Mutator):
            v.container = parent
            v.hook = hook
        elif isinstance(v, (list, tuple)):
            for item in v:
                walk(item, v if isinstance(v, list) else parent)
        elif isinstance(v, dict):
            for key, item in list(v.items()):
                walk(key, v)
                walk(item, v)
    walk(value, None)
    return value


# Integers that no count conversion takes, and a few small ones.
BAD_INTS = [-1, -2**63, -2**64, 2**64, 2**64 + 1, 10**30, -10**30]
small_ints = st.integers(-3, 9)
ints = st.one_of(small_ints, st.sampled_from(BAD_INTS))
int_likes = st.one_of(ints, ints.map(IntSub), ints.map(Index), st.booleans())
floats = st.one_of(st.floats(allow_nan=True, allow_infinity=True),
                   st.sampled_from([0.0, 1.0, -0.0, 1e300, -1e300, 5e-324, 3.4028235e38, 3.4028236e38]))
texts = st.one_of(st.text(max_size=6), st.sampled_from(["\ud800", "a\udfffb", "\x00", "IXYZ" * 3]),
                  st.text(max_size=4).map(StrSub))
raising = st.sampled_from([Raising(Boom("raised by the caller")), Raising(TypeError("caller's TypeError")),
                           Raising(OverflowError("caller's OverflowError")), WrongResult()])

scalars = st.one_of(st.none(), int_likes, floats, floats.map(Floaty), floats.map(FloatSub), texts,
                    st.binary(max_size=6), st.builds(bytearray, st.binary(max_size=6)), st.builds(object),
                    raising, st.builds(Mutator))

# Anything: nested lists, tuples, dicts, sets and iterators of the scalars above.
anything = st.recursive(
    scalars,
    lambda inner: st.one_of(
        st.lists(inner, max_size=4), st.lists(inner, max_size=4).map(ListSub),
        st.lists(inner, max_size=4).map(tuple), st.lists(inner, max_size=4).map(TupleSub),
        st.lists(inner, max_size=4).map(SequenceWithoutIter),
        st.tuples(inner, inner),
        st.dictionaries(st.one_of(texts, st.tuples(int_likes, int_likes)), inner, max_size=3),
        st.dictionaries(texts, inner, max_size=3).map(DictSub),
        st.frozensets(st.integers(0, 5), max_size=3),
        st.lists(st.integers(0, 5), max_size=3).map(iter),
        st.integers(0, 5).map(range),
    ),
    max_leaves=8,
)


def sometimes(plausible, hostile=anything, odds=4):
    """`plausible` most of the time, `hostile` about once in `odds + 1` draws."""
    return st.one_of(*([plausible] * odds), hostile)


def seq_of(element, max_size=6, **kwargs):
    """A sequence of `element` in one of the forms the module takes: list, tuple, subclasses, or an
    object that only supports indexing."""
    items = st.lists(element, max_size=max_size, **kwargs)
    return st.one_of(items, items, items, items.map(tuple), items.map(ListSub), items.map(TupleSub),
                     items.map(SequenceWithoutIter))


def pair_of(a, b):
    """A 2-tuple, sometimes as a tuple subclass, a list, or of the wrong length."""
    plain = st.tuples(a, b)
    return st.one_of(plain, plain, plain, plain, plain, plain, plain.map(TupleSub), plain.map(list),
                     st.tuples(a), st.tuples(a, b, b))


def dict_of(keys, values, max_size=4):
    items = st.dictionaries(keys, values, max_size=max_size)
    return st.one_of(items, items, items, items.map(DictSub))
