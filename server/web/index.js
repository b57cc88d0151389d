import { getJson, startSession } from './common.js';

const list = document.getElementById('instruments');
const problem = document.getElementById('problem');

async function show() {
    try {
        await startSession();
        const instruments = await getJson('/api/instruments');
        list.replaceChildren();
        for (const instrument of instruments) {
            const item = document.createElement('li');
            const link = document.createElement('a');
            link.href = '/i/' + encodeURIComponent(instrument.name);
            link.textContent = instrument.name;
            const state = document.createElement('span');
            state.className = instrument.up ? 'state up' : 'state down';
            state.textContent = instrument.up ? 'up' : 'down';
            item.append(link, ' ', state);
            list.append(item);
        }
        if (instruments.length === 0) {
            problem.textContent = 'The server serves no instrument.';
            problem.hidden = false;
        }
    } catch (e) {
        problem.textContent = 'The list of instruments could not be read: ' + e.message;
        problem.hidden = false;
    }
}

show();
