// What every page behind the login shares: the session (user, role, CSRF token) and the
// logout.

// Without a session the API answers 401: the login page is where the user goes next.
export function toLogin() {
    window.location.assign('/login');
}

export async function getJson(path) {
    const answer = await fetch(path, { credentials: 'same-origin', cache: 'no-store' });
    if (answer.status === 401) {
        toLogin();
        throw new Error('not logged in');
    }
    if (!answer.ok)
        throw new Error(await errorText(answer));
    return answer.json();
}

// The server's own words for a refusal, from its JSON {"error": ...}, else the status.
export async function errorText(answer) {
    try {
        const body = await answer.json();
        if (body && typeof body.error === 'string')
            return body.error;
    } catch (e) {
        // not JSON: the status says it
    }
    return `the server answered ${answer.status} ${answer.statusText}`.trim();
}

export async function startSession() {
    const session = await getJson('/api/session');
    const who = document.getElementById('who');
    if (who)
        who.textContent = `${session.user} (${session.role === 'control' ? 'control' : 'view only'})`;
    const logout = document.getElementById('logout');
    if (logout) {
        logout.addEventListener('click', async () => {
            try {
                await fetch('/logout', {
                    method: 'POST',
                    credentials: 'same-origin',
                    headers: {
                        'X-CSRF-Token': session.csrf,
                        'Content-Type': 'application/x-www-form-urlencoded',
                    },
                    body: 'csrf=' + encodeURIComponent(session.csrf),
                    redirect: 'manual',
                });
            } finally {
                toLogin();
            }
        });
    }
    return session;
}

// Hours, minutes and seconds of an ISO 8601 time in the browser's own zone.
export function clockTime(iso) {
    const when = new Date(iso);
    if (Number.isNaN(when.getTime()))
        return String(iso);
    return when.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

export function ageText(ms) {
    if (ms === null || ms === undefined || !Number.isFinite(ms))
        return 'none yet';
    if (ms < 10000)
        return `${(ms / 1000).toFixed(1)} s old`;
    if (ms < 120000)
        return `${Math.round(ms / 1000)} s old`;
    return `${Math.round(ms / 60000)} min old`;
}
