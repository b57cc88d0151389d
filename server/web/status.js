// The status strip: the instrument up, down since when or back, the picture's and the
// reading's age, who holds control, how many watch. Only a change of up or down is
// announced; the ages change every second and would drown a screen reader.
import { ageText, clockTime } from './common.js';

export class StatusStrip {
    constructor() {
        this.up = document.getElementById('status-up');
        this.picture = document.getElementById('status-picture');
        this.reading = document.getElementById('status-reading');
        this.control = document.getElementById('status-control');
        this.watchers = document.getElementById('status-watchers');
        this.announce = document.getElementById('announce');
        this.wasDown = false;
        this.backAt = null;
        this.lastUp = null;
    }

    setState(up, text) {
        this.up.textContent = text;
        this.up.className = 'state ' + (up ? 'up' : 'down');
        this.up.dataset.up = String(up);
        if (this.lastUp !== null && this.lastUp !== up)
            this.announce.textContent = 'Instrument ' + text;
        this.lastUp = up;
    }

    down(since) {
        this.wasDown = true;
        this.backAt = null;
        this.setState(false, since ? `down since ${clockTime(since)}` : 'down');
    }

    status(s) {
        if (!s || typeof s !== 'object')
            return;
        if (s.up === false) {
            this.down(s.down_since);
        } else if (s.up === true) {
            if (this.wasDown && !this.backAt)
                this.backAt = new Date().toISOString();
            this.wasDown = false;
            this.setState(true, this.backAt ? `up (back since ${clockTime(this.backAt)})` : 'up');
        }
        this.picture.textContent = 'picture: ' + ageText(s.picture_age_ms);
        this.reading.textContent = 'reading: ' + ageText(s.reading_age_ms);
        if (s.holder && typeof s.holder.user === 'string') {
            const since = s.holder.since ? ` since ${clockTime(s.holder.since)}` : '';
            this.control.textContent = `control: held by ${s.holder.user}${since}`;
        } else if (s.exclusive) {
            this.control.textContent = 'control: free (one user at a time)';
        } else {
            this.control.textContent = 'control: shared by all control users';
        }
        if (Number.isInteger(s.watchers))
            this.watchers.textContent = `${s.watchers} watching`;
    }

    streamLost() {
        this.setState(false, 'no connection to the server');
    }
}
