// The search feature's state: the text in the field, the hits for it (the largest nodes of the
// whole tree whose names contain it), and whether the results are open. A query is sent once the
// typing pauses; an answer for older text is dropped.
import { useEffect, useState } from 'react';
import { commands, errorText } from '../../lib/commands';
import { createLatest } from '../../lib/latest-request';
import type { SearchResponse } from '../../types/records';

export const SEARCH_LIMIT = 50;
const TYPING_PAUSE_MS = 150;

export interface SearchState {
  text: string;
  setText(text: string): void;
  /** Null before the first answer for the current text. */
  found: SearchResponse | null;
  error: string | null;
}

export function useSearchState(treeKey: string | null): SearchState {
  const [text, setText] = useState('');
  const [found, setFound] = useState<SearchResponse | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [search] = useState(createLatest);
  useEffect(() => {
    setFound(null);
    setError(null);
    const query = text.trim();
    if (!query) return;
    const timer = window.setTimeout(() => {
      search.run(() => commands.searchNodes(query, SEARCH_LIMIT)).then(setFound, (e) => setError(errorText(e)));
    }, TYPING_PAUSE_MS);
    return () => {
      window.clearTimeout(timer);
      search.drop();
    };
  }, [text, treeKey, search]);
  return { text, setText, found, error };
}
