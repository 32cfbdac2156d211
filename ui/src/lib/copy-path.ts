// Copying a node's path to the clipboard, with the note a path needs when its name is not valid
// UTF-8: the backend sends such names with U+FFFD in place of the bytes that are not text, so the
// copy is not the exact name on disk.
import { commands } from './commands';

export const LOSSY_COPY_NOTE = 'Copied as text: some bytes of this name are not UTF-8 and show as �';

/** The note to show after copying `path`. */
export function copiedNote(path: string): string {
  return path.includes('\uFFFD') ? LOSSY_COPY_NOTE : 'Path copied';
}

/** Copies the path and answers the note to show; rejects when the clipboard refused. */
export async function copyPath(path: string): Promise<string> {
  await commands.copyText(path);
  return copiedNote(path);
}
