/*
 * Binds a call's positional tuple and keyword dict to a fixed list of required names, leaving one
 * object per name in the caller's array. Positionals fill the front slots, keywords then fill
 * slots by name, and a last sweep reports the slots that are still null. Null stands for "not
 * given yet", so the array must arrive zeroed and be at least as long as the name list. The stored
 * pointers are borrowed from the tuple and dict, and must not outlive them.
 */
#include "bindings/arguments.hpp"

namespace kz::py {

namespace {

std::string quoted_list(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        // Two names are joined by " and " alone. With three, i = 1 adds ", " and i = 2 adds ", and
        // ", giving 'a', 'b', and 'c'.
        if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        text += "'" + names[i] + "'";
    }
    return text;
}

}  // namespace

void match_arguments(PyObject* args, PyObject* kwargs, const char* function, std::span<const char* const> names,
                     std::span<PyObject*> out) {
    const std::string f = std::string(function) + "()";
    const size_t given = args ? static_cast<size_t>(PyTuple_GET_SIZE(args)) : 0;
    if (given > names.size()) {
        raise(PyExc_TypeError, f + " takes " + std::to_string(names.size()) + " positional argument" +
                                   (names.size() == 1 ? "" : "s") + " but " + std::to_string(given) +
                                   (given == 1 ? " was" : " were") + " given");
    }
    for (size_t i = 0; i < given; ++i) out[i] = PyTuple_GET_ITEM(args, i);
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) raise(PyExc_TypeError, f + " keywords must be strings");
            size_t index = names.size();
            for (size_t i = 0; i < names.size(); ++i)
                if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) index = i;
            // Both messages below need this text. The conversion fails for a str holding a lone
            // surrogate, and that error is then the one the caller sees.
            const char* text = PyUnicode_AsUTF8(key);
            if (text == nullptr) throw PythonError{};
            if (index == names.size()) raise(PyExc_TypeError, f + " got an unexpected keyword argument '" + text + "'");
            // With names {a, b}, the call f(1, a=2) finds slot 0 already filled by the positional
            // 1 and stops here.
            if (out[index] != nullptr) raise(PyExc_TypeError, f + " got multiple values for argument '" + text + "'");
            out[index] = value;
        }
    }
    std::vector<std::string> missing;
    for (size_t i = 0; i < names.size(); ++i)
        if (out[i] == nullptr) missing.emplace_back(names[i]);
    if (!missing.empty())
        raise(PyExc_TypeError, f + " missing " + std::to_string(missing.size()) + " required argument" +
                                   (missing.size() == 1 ? "" : "s") + ": " + quoted_list(missing));
}

}  // namespace kz::py
