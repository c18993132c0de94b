// Walking through the first-run guide in the page's tests.

import { act, fireEvent, screen } from "@testing-library/react";
import { settle, type FakeBridge } from "./fake_bridge";

/** Goes through the three steps of the guide and closes it with the given choice. */
export async function walk_through_guide(
  fake: FakeBridge,
  choice: "show" | "hide" = "hide",
): Promise<void> {
  fake.answer("opener|open_url", () => null);
  fireEvent.click(
    screen.getByRole("button", { name: "タスクバーの設定を開く" }),
  );
  await act(settle);
  fireEvent.click(screen.getByRole("button", { name: "次へ" }));
  fireEvent.click(
    screen.getByRole("radio", {
      name:
        choice === "hide"
          ? "次回から初回設定を表示しない"
          : "次回も初回設定を表示する",
    }),
  );
  fireEvent.click(screen.getByRole("button", { name: "閉じる" }));
  await act(settle);
}
