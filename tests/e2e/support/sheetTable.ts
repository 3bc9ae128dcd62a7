import { pageAwait } from "./mainWindow";
import type { Session } from "./webdriver";

// The current-document table as a user reads it, however many rows it holds: the table may
// render only the rows in view, so the rows are read while its scroll box is walked from top
// to bottom, each by its id.

export interface ListedSheet {
  id: string;
  seq: string;
  name: string;
  status: string;
}

const TABLE = "[data-testid=current-document-page] table";

/** The number of rows the table says it lists (its row count, not the rows rendered). */
export async function listedCount(session: Session): Promise<number> {
  return session.execute<number>(
    `const t = document.querySelector(${JSON.stringify(TABLE)});
     if (!t) return -1;
     // aria-rowcount counts the header row too.
     const n = Number(t.getAttribute("aria-rowcount"));
     return Number.isFinite(n) && n > 0 ? n - 1 : t.querySelectorAll("tbody tr[data-row-id]").length;`,
  );
}

/** Every row of the table in its order, read by scrolling through it. */
export async function readListedSheets(session: Session): Promise<ListedSheet[]> {
  return pageAwait<ListedSheet[]>(
    session,
    "the rows of the sheet table",
    `const table = document.querySelector(${JSON.stringify(TABLE)});
     if (!table) return [];
     let box = table.parentElement;
     while (box && box !== document.body && !(box.scrollHeight > box.clientHeight + 1 && /auto|scroll/.test(getComputedStyle(box).overflowY))) box = box.parentElement;
     const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
     const seen = new Map();
     const order = [];
     const read = () => {
       for (const tr of table.querySelectorAll("tbody tr[data-row-id]")) {
         const id = tr.getAttribute("data-row-id");
         const cells = tr.querySelectorAll("td");
         const row = { id, seq: (cells[1] && cells[1].textContent) || "", name: (cells[2] && (cells[2].getAttribute("title") || cells[2].textContent)) || "",
                       status: (tr.querySelector("[data-status]") || { getAttribute: () => "" }).getAttribute("data-status") || "" };
         if (!seen.has(id)) order.push(id);
         seen.set(id, row);
       }
     };
     if (!box || box === document.body) { read(); return order.map((id) => seen.get(id)); }
     const start = box.scrollTop;
     box.scrollTop = 0;
     await painted();
     for (;;) {
       read();
       if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1) break;
       box.scrollTop += Math.max(50, box.clientHeight - 40);
       await painted();
     }
     box.scrollTop = start;
     return order.map((id) => seen.get(id));`,
    120_000,
  );
}
