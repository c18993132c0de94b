// The snippets of the shown tab, one row each, with their copy, edit and delete buttons.

import { Fragment } from "react";
import type { Snippet } from "../config";
import { fit_cell_pop_at } from "../logic/cell_pop";
import { format_hotkey } from "../logic/format_hotkey";

export interface SnippetTableProps {
  snippets: readonly Snippet[];
  onCopy(snippet: Snippet): void;
  onEdit(snippet: Snippet): void;
  onDelete(snippet: Snippet): void;
}

/** The text's lines on one row, each after the first behind a line-break mark. */
function SnippetText({ text }: { text: string }) {
  return (
    <span className="cell-text">
      {text.split("\n").map((line, index) => (
        <Fragment key={index}>
          {index > 0 && <span className="cell-break">{"\u21b5"}</span>}
          {line}
        </Fragment>
      ))}
    </span>
  );
}

function SnippetRow({
  snippet,
  onCopy,
  onEdit,
  onDelete,
}: Omit<SnippetTableProps, "snippets"> & { snippet: Snippet }) {
  const hotkey = format_hotkey(snippet.hotkey);
  const memo = snippet.memo;
  return (
    <tr>
      <td className="cell-pop" data-full={snippet.text}>
        <SnippetText text={snippet.text} />
      </td>
      <td>
        {hotkey === "" ? (
          <span className="cell-blank">未割り当て</span>
        ) : (
          <span className="cell-hotkey">{hotkey}</span>
        )}
      </td>
      <td
        className={memo === "" ? undefined : "cell-pop is-right"}
        data-full={memo === "" ? undefined : memo}
      >
        <span className="cell-memo">{memo}</span>
      </td>
      <td>
        <button
          type="button"
          className="row-btn"
          aria-label="入力するテキストをコピー"
          title="入力するテキストをクリップボードにコピー"
          onClick={() => onCopy(snippet)}
        >
          コピー
        </button>
      </td>
      <td>
        <button
          type="button"
          className="row-btn"
          onClick={() => onEdit(snippet)}
        >
          編集
        </button>
      </td>
      <td>
        <button
          type="button"
          className="row-btn is-danger"
          onClick={() => onDelete(snippet)}
        >
          削除
        </button>
      </td>
    </tr>
  );
}

export function SnippetTable({ snippets, ...actions }: SnippetTableProps) {
  return (
    <table
      className="snippet-table"
      onPointerOver={(event) => fit_cell_pop_at(event.target)}
    >
      <colgroup>
        <col />
        <col className="col-key" />
        <col className="col-memo" />
        <col className="col-action" />
        <col className="col-action" />
        <col className="col-action" />
      </colgroup>
      <thead>
        <tr>
          <th>入力するテキスト</th>
          <th>割り当てるキー</th>
          <th>メモ</th>
          <th>コピー</th>
          <th>編集</th>
          <th>削除</th>
        </tr>
      </thead>
      <tbody>
        {snippets.map((snippet) => (
          <SnippetRow key={snippet.id} snippet={snippet} {...actions} />
        ))}
      </tbody>
    </table>
  );
}
