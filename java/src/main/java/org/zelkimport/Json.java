package org.zelkimport;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * Reads the JSON object the library's explanation is written as, into maps,
 * lists, strings, {@code Long}, {@code Double}, {@code Boolean} and
 * {@code null}: the explanation's fields are the library's, so the record
 * is filled from its own text rather than from a second description of it.
 * The text is the library's own (ASCII, well formed), so a fault is an
 * {@link IllegalStateException}, not the caller's problem.
 */
final class Json {
    private final String s;
    private int at;

    private Json(String s) {
        this.s = s;
    }

    static Object parse(String text) {
        Json j = new Json(text);
        Object v = j.value();
        j.space();
        if (j.at != text.length()) {
            throw j.fault("text after the value");
        }
        return v;
    }

    private Object value() {
        space();
        if (at >= s.length()) {
            throw fault("end of text");
        }
        char c = s.charAt(at);
        switch (c) {
            case '{':
                return object();
            case '[':
                return array();
            case '"':
                return string();
            case 'n':
                return word("null", null);
            case 't':
                return word("true", Boolean.TRUE);
            case 'f':
                return word("false", Boolean.FALSE);
            default:
                return number();
        }
    }

    private Map<String, Object> object() {
        Map<String, Object> m = new LinkedHashMap<>();
        at++;
        space();
        if (peek('}')) {
            return m;
        }
        do {
            space();
            String key = string();
            space();
            expect(':');
            m.put(key, value());
            space();
        } while (peek(','));
        expect('}');
        return m;
    }

    private List<Object> array() {
        List<Object> l = new ArrayList<>();
        at++;
        space();
        if (peek(']')) {
            return l;
        }
        do {
            l.add(value());
            space();
        } while (peek(','));
        expect(']');
        return l;
    }

    private String string() {
        expect('"');
        StringBuilder b = new StringBuilder();
        while (true) {
            if (at >= s.length()) {
                throw fault("unclosed string");
            }
            char c = s.charAt(at++);
            if (c == '"') {
                return b.toString();
            }
            if (c != '\\') {
                b.append(c);
                continue;
            }
            char e = s.charAt(at++);
            switch (e) {
                case 'u':
                    b.append((char) Integer.parseInt(s.substring(at, at + 4), 16));
                    at += 4;
                    break;
                case 'n':
                    b.append('\n');
                    break;
                case 't':
                    b.append('\t');
                    break;
                case 'r':
                    b.append('\r');
                    break;
                case 'b':
                    b.append('\b');
                    break;
                case 'f':
                    b.append('\f');
                    break;
                default:
                    b.append(e);
            }
        }
    }

    private Object number() {
        int start = at;
        boolean fraction = false;
        while (at < s.length() && "+-0123456789.eE".indexOf(s.charAt(at)) >= 0) {
            fraction |= "eE.".indexOf(s.charAt(at)) >= 0;
            at++;
        }
        if (start == at) {
            throw fault("a value");
        }
        String n = s.substring(start, at);
        return fraction ? (Object) Double.valueOf(n) : (Object) Long.valueOf(n);
    }

    private Object word(String w, Object v) {
        if (!s.startsWith(w, at)) {
            throw fault(w);
        }
        at += w.length();
        return v;
    }

    private boolean peek(char c) {
        if (at < s.length() && s.charAt(at) == c) {
            at++;
            return true;
        }
        return false;
    }

    private void expect(char c) {
        if (!peek(c)) {
            throw fault("'" + c + "'");
        }
    }

    private void space() {
        while (at < s.length() && " \t\r\n".indexOf(s.charAt(at)) >= 0) {
            at++;
        }
    }

    private IllegalStateException fault(String what) {
        return new IllegalStateException("ZelkImport: the library's JSON has no " + what
                + " at " + at + ": " + s);
    }
}
