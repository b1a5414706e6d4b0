// The chat's pure rules: what a session looks like, what goes to the model
// and how a streamed answer splits into reasoning and answer. Kept free of
// the page so the tests can hold them exactly.

export interface UserMessage {
  role: 'user';
  text: string;
  image: string | null;
  ts: number;
}

export interface AssistantMessage {
  role: 'assistant';
  text: string;
  thinking: string;
  tps: number;
  ts: number;
}

export type ChatMessage = UserMessage | AssistantMessage;

export interface ChatSession {
  id: string;
  title: string;
  updatedAt: number;
  messages: ChatMessage[];
}

export const STORED_SESSIONS = 40;
export const TITLE_CHARS = 40;

export type WireMessage =
  | { role: string; content: string }
  | { role: 'user'; content: ({ type: 'image_url'; image_url: { url: string } } | { type: 'text'; text: string })[] };

/**
 * The messages sent to the model: only a picture on the last user turn goes
 * as an image part; every earlier turn is plain text.
 */
export function buildWireMessages(messages: readonly ChatMessage[]): WireMessage[] {
  return messages.map((m, i) => {
    if (i === messages.length - 1 && m.role === 'user' && m.image) {
      return {
        role: 'user' as const,
        content: [
          { type: 'image_url' as const, image_url: { url: m.image } },
          { type: 'text' as const, text: m.text },
        ],
      };
    }
    return { role: m.role, content: m.text };
  });
}

/**
 * Splits the raw answer: a leading "<think>" block (open until "</think>"
 * arrives) is the reasoning and replaces what reasoning_content brought.
 */
export function splitThink(raw: string, reasoning: string): { answer: string; thinking: string } {
  if (!raw.startsWith('<think>')) return { answer: raw, thinking: reasoning };
  const body = raw.slice('<think>'.length);
  const end = body.indexOf('</think>');
  if (end < 0) return { answer: '', thinking: body.trim() };
  return { answer: body.slice(end + '</think>'.length).replace(/^\s+/, ''), thinking: body.slice(0, end).trim() };
}

export function titleFrom(text: string): string {
  return Array.from(text).slice(0, TITLE_CHARS).join('');
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/**
 * One stored message made to fit the message shape, or null when it cannot:
 * stored data may come from an older page or be damaged, and one bad message
 * must cost only itself, never the chat view.
 */
export function repairMessage(m: unknown): ChatMessage | null {
  if (!isObject(m)) return null;
  if (m.role === 'user') {
    // Only a picture as the page stores it may go back into an image element.
    const image = typeof m.image === 'string' && m.image.startsWith('data:image/') ? m.image : null;
    return { role: 'user', text: str(m.text), image, ts: num(m.ts) };
  }
  if (m.role === 'assistant') {
    return { role: 'assistant', text: str(m.text), thinking: str(m.thinking), tps: Math.max(0, num(m.tps)), ts: num(m.ts) };
  }
  return null;
}

/** Reads the stored list message by message; anything unreadable counts as no sessions. */
export function parseSessions(stored: string | null): ChatSession[] {
  if (!stored) return [];
  let list: unknown;
  try {
    list = JSON.parse(stored);
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  const seen = new Set<string>();
  const out: ChatSession[] = [];
  for (const s of list) {
    if (!isObject(s) || typeof s.id !== 'string' || !s.id || seen.has(s.id)) continue;
    seen.add(s.id);
    const messages = Array.isArray(s.messages)
      ? s.messages.map(repairMessage).filter((m): m is ChatMessage => m !== null)
      : [];
    out.push({ id: s.id, title: typeof s.title === 'string' ? s.title : 'Untitled', updatedAt: num(s.updatedAt), messages });
  }
  return out;
}

/** The list as written: the newest 40 only. */
export function sessionsToStore(sessions: readonly ChatSession[]): ChatSession[] {
  return sessions.slice(0, STORED_SESSIONS);
}

/** Stands where a stored picture had to be left out. */
export const PICTURE_DROPPED = '[picture not kept: storage full]';

function dropPicture(m: ChatMessage): ChatMessage {
  if (m.role !== 'user' || !m.image) return m;
  return { ...m, image: null, text: m.text ? `${PICTURE_DROPPED}\n${m.text}` : PICTURE_DROPPED };
}

function dropPictures(s: ChatSession, keepNewest: boolean): ChatSession {
  let newest = -1;
  if (keepNewest) {
    s.messages.forEach((m, i) => {
      if (m.role === 'user' && m.image) newest = i;
    });
  }
  return { ...s, messages: s.messages.map((m, i) => (i === newest ? m : dropPicture(m))) };
}

/** The same list without pictures, for when the full list no longer fits the storage quota. */
export function withoutPictures(sessions: readonly ChatSession[], keepId: string): ChatSession[] {
  return sessions.map((s) => (s.id === keepId ? s : dropPictures(s, false)));
}

const hasPictures = (sessions: readonly ChatSession[]) =>
  sessions.some((s) => s.messages.some((m) => m.role === 'user' && !!m.image));

/**
 * What to try to store, from everything to text only: the list itself, then
 * without other sessions' pictures, then keeping only the active session's
 * newest picture, then with no picture at all. Each step drops more
 * pictures and never any text.
 */
export function storageSteps(sessions: readonly ChatSession[], activeId: string): ChatSession[][] {
  const full = sessionsToStore(sessions);
  const steps = [full];
  if (!hasPictures(full)) return steps;
  const others = withoutPictures(full, activeId);
  const newestOnly = others.map((s) => (s.id === activeId ? dropPictures(s, true) : s));
  const none = others.map((s) => (s.id === activeId ? dropPictures(s, false) : s));
  for (const step of [others, newestOnly, none]) {
    if (JSON.stringify(step) !== JSON.stringify(steps[steps.length - 1])) steps.push(step);
  }
  return steps;
}

export interface SaveResult {
  /** The sessions were written (possibly without some pictures). */
  saved: boolean;
  /** Some pictures were left out to make the list fit. */
  droppedPictures: boolean;
}

/**
 * Writes the sessions and the active id, degrading step by step until the
 * list fits. The active id is written on its own, so a list that does not
 * fit never costs the choice of session.
 */
export function saveSessions(
  storage: Pick<Storage, 'setItem'>,
  sessions: readonly ChatSession[],
  activeId: string,
  keys: { sessions: string; active: string },
): SaveResult {
  const result: SaveResult = { saved: false, droppedPictures: false };
  const steps = storageSteps(sessions, activeId);
  for (let i = 0; i < steps.length && !result.saved; i++) {
    try {
      storage.setItem(keys.sessions, JSON.stringify(steps[i]));
      result.saved = true;
      result.droppedPictures = i > 0;
    } catch {
      // Over the quota: try the next, smaller form.
    }
  }
  try {
    storage.setItem(keys.active, activeId);
  } catch {
    // Storage refused altogether: the choice lives on in memory.
  }
  return result;
}

export function formatTps(tps: number): string {
  return `${tps.toFixed(1)} tok/s`;
}

/**
 * Cuts a markdown answer after each blank line that lies outside a code
 * fence. The pieces join back to the text, and a growing text keeps its
 * earlier cuts, so a streamed answer can render its finished paragraphs once
 * and redraw only the last piece.
 */
export function splitBlocks(text: string): string[] {
  const pieces: string[] = [];
  const re = /```|\n\n/g;
  let fences = 0;
  let start = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m[0] === '```') fences += 1;
    else if (fences % 2 === 0) {
      pieces.push(text.slice(start, m.index + 2));
      start = m.index + 2;
    }
  }
  pieces.push(text.slice(start));
  return pieces;
}
