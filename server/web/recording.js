// The server's recording of the instrument: what it records into and how many pictures it
// holds, from the status events; for control users a button that starts and stops it. The
// server checks the role and the token itself: the button is only the way to ask.
import { errorText, toLogin } from './common.js';

export class RecordingControl {
    constructor(name, session) {
        this.name = name;
        this.session = session;
        this.shown = document.getElementById('status-recording');
        this.button = document.getElementById('record');
        this.problem = document.getElementById('record-problem');
        this.recording = false;
        this.busy = false;
        this.button.addEventListener('click', () => this.toggle());
    }

    status(s) {
        if (!s || typeof s !== 'object')
            return;
        const canRecord = s.can_record === true;
        const r = s.recording && typeof s.recording === 'object' ? s.recording : null;
        this.recording = r !== null;
        if (r)
            this.shown.textContent = `recording: ${r.file}, ${r.pictures} pictures`;
        else if (typeof s.recording_failure === 'string')
            this.shown.textContent = 'recording: stopped: ' + s.recording_failure;
        else
            this.shown.textContent = canRecord ? 'recording: off' : '';
        this.shown.dataset.recording = String(this.recording);
        this.button.hidden = !canRecord || this.session.role !== 'control';
        this.button.textContent = this.recording ? 'Stop recording' : 'Start recording';
        this.button.setAttribute('aria-pressed', String(this.recording));
    }

    async toggle() {
        if (this.busy)
            return;
        this.busy = true;
        const action = this.recording ? 'stop' : 'start';
        let answer;
        try {
            answer = await fetch('/api/i/' + encodeURIComponent(this.name) + '/record', {
                method: 'POST',
                credentials: 'same-origin',
                headers: {
                    'X-CSRF-Token': this.session.csrf,
                    'Content-Type': 'application/x-www-form-urlencoded',
                },
                body: 'action=' + action,
            });
        } catch (e) {
            this.show('The server does not answer.');
            this.busy = false;
            return;
        }
        this.busy = false;
        if (answer.status === 401) {
            toLogin();
            return;
        }
        if (!answer.ok) {
            this.show(`The recording did not ${action}: ` + (await errorText(answer)));
            return;
        }
        this.show('');
        const now = await answer.json();
        this.recording = now.recording === true;
        this.button.textContent = this.recording ? 'Stop recording' : 'Start recording';
        this.button.setAttribute('aria-pressed', String(this.recording));
        if (!this.recording)
            this.shown.textContent = 'recording: off';
        else if (typeof now.file === 'string')
            this.shown.textContent = `recording: ${now.file}`;
    }

    show(text) {
        this.problem.textContent = text;
        this.problem.hidden = text === '';
    }
}
