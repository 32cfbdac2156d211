// The folder chooser of the browser page: a path field, since a web page cannot open the
// system's folder dialog. Enter or "Scan" answers the path; Escape or "Cancel" answers null.
import { useEffect, useRef, useState } from 'react';
import { useDialogFocus } from './use-dialog-focus';

export function FolderPrompt({
  title,
  defaultPath,
  onAnswer,
}: {
  title: string;
  defaultPath: string;
  onAnswer: (path: string | null) => void;
}) {
  const [path, setPath] = useState(defaultPath);
  const dialog = useDialogFocus<HTMLFormElement>(() => onAnswer(null));
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const submit = () => {
    const trimmed = path.trim();
    if (trimmed) onAnswer(trimmed);
  };
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onAnswer(null)}>
      <form
        ref={dialog}
        className="modal folder-prompt"
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <h2 className="modal-title">{title}</h2>
        <label className="field-label" htmlFor="folder-prompt-path">
          Folder path
        </label>
        <input
          id="folder-prompt-path"
          ref={input}
          className="text-field mono"
          value={path}
          spellCheck={false}
          autoComplete="off"
          placeholder="/path/to/folder"
          onChange={(e) => setPath(e.target.value)}
        />
        <div className="modal-actions">
          <button type="button" className="btn" onClick={() => onAnswer(null)}>
            Cancel
          </button>
          <button type="submit" className="btn primary" disabled={!path.trim()}>
            Scan
          </button>
        </div>
      </form>
    </div>
  );
}
