// The front panel's keys and knob as the server's key table gives them (the window's own
// table), each a button sending its code; the window's keyboard shortcuts press them too.
import { errorText, toLogin } from './common.js';

// The key table: a list of keys, or {keys: [...], knob: ...} with the knob's codes beside.
export function keyList(table) {
    const keys = Array.isArray(table) ? [...table] : [...((table && table.keys) || [])];
    const knob = table && !Array.isArray(table) ? table.knob : null;
    const codes = new Set(keys.map((key) => key.code));
    const knobCodes = knob
        ? Array.isArray(knob)
            ? knob
            : Object.entries(knob).map(([word, code]) =>
                  typeof code === 'object' ? code : { code, label: 'Knob ' + word })
        : [];
    for (const entry of knobCodes) {
        if (entry && typeof entry.code === 'string' && !codes.has(entry.code)) {
            keys.push({
                code: entry.code,
                label: entry.label || (entry.code === '+' ? 'Knob plus' : 'Knob minus'),
                shortcut: entry.shortcut || entry.code,
                group: entry.group || 'knob',
            });
            codes.add(entry.code);
        }
    }
    return keys.filter((key) => key && typeof key.code === 'string' && key.code.length === 1);
}

// The browser's KeyboardEvent that a shortcut in the window's words stands for: "Ctrl+1",
// "F3", "Backspace", "Up arrow", "+" (the knob's text names + and - both).
export function shortcutMatches(shortcut, code, event) {
    if (typeof shortcut !== 'string' || event.altKey || event.metaKey)
        return false;
    if (code === '+' || code === '-')
        return !event.ctrlKey && event.key === code;
    const ctrl = /^Ctrl\+(.+)$/.exec(shortcut);
    const key = ctrl ? ctrl[1] : shortcut;
    if (Boolean(ctrl) !== event.ctrlKey || event.shiftKey)
        return false;
    const arrows = { 'Up arrow': 'ArrowUp', 'Down arrow': 'ArrowDown', 'Left arrow': 'ArrowLeft',
        'Right arrow': 'ArrowRight' };
    if (arrows[key])
        return event.key === arrows[key];
    if (/^\d$/.test(key))
        return event.code === 'Digit' + key || event.code === 'Numpad' + key;
    return event.key === key;
}

// The short words a shortcut shows for its button (aria-keyshortcuts wants key names).
function ariaShortcut(shortcut, code) {
    if (code === '+')
        return '+';
    if (code === '-')
        return '-';
    if (typeof shortcut !== 'string')
        return null;
    return shortcut.replace(/^Ctrl\+/, 'Control+').replace(/^(Up|Down|Left|Right) arrow$/,
        'Arrow$1');
}

export class Panel {
    constructor(root, note, problem, name, session) {
        this.root = root;
        this.note = note;
        this.problem = problem;
        this.name = name;
        this.session = session;
        this.control = session.role === 'control';
        this.keys = [];
        this.queue = Promise.resolve(); // keys go out one after another, in order
    }

    build(table) {
        this.keys = keyList(table);
        const groups = new Map();
        for (const key of this.keys) {
            const group = key.group || 'keys';
            if (!groups.has(group)) {
                const box = document.createElement('div');
                box.className = 'key-group';
                box.dataset.group = group;
                box.setAttribute('role', 'group');
                box.setAttribute('aria-label', group.charAt(0).toUpperCase() + group.slice(1));
                groups.set(group, box);
                this.root.append(box);
            }
            const button = document.createElement('button');
            button.type = 'button';
            button.className = 'key';
            button.dataset.code = key.code;
            button.textContent = key.label || key.code;
            const shortcut = ariaShortcut(key.shortcut, key.code);
            if (shortcut)
                button.setAttribute('aria-keyshortcuts', shortcut);
            button.title = key.shortcut ? `${key.label} (${key.shortcut})` : key.label;
            button.disabled = !this.control;
            button.addEventListener('click', () => this.press(key.code));
            groups.get(group).append(button);
        }
        if (!this.control) {
            this.note.textContent = 'You are logged in to view only: the keys are not active. '
                + 'A user with the control role can press them.';
            this.note.hidden = false;
        } else {
            document.addEventListener('keydown', (event) => this.shortcut(event));
        }
    }

    shortcut(event) {
        const target = event.target;
        if (target && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName)))
            return;
        for (const key of this.keys) {
            if (shortcutMatches(key.shortcut, key.code, event)) {
                event.preventDefault();
                this.press(key.code);
                return;
            }
        }
    }

    press(code) {
        if (!this.control)
            return;
        this.queue = this.queue.then(() => this.send(code));
    }

    async send(code) {
        let answer;
        try {
            answer = await fetch('/api/i/' + encodeURIComponent(this.name) + '/key', {
                method: 'POST',
                credentials: 'same-origin',
                headers: {
                    'X-CSRF-Token': this.session.csrf,
                    'Content-Type': 'application/x-www-form-urlencoded',
                },
                body: 'code=' + encodeURIComponent(code),
            });
        } catch (e) {
            this.show('The key was not sent: the server does not answer.');
            return;
        }
        if (answer.status === 401) {
            toLogin();
            return;
        }
        if (answer.ok) {
            this.show('');
            return;
        }
        this.show('The key was not sent: ' + (await errorText(answer)));
    }

    show(text) {
        this.problem.textContent = text;
        this.problem.hidden = text === '';
    }
}
