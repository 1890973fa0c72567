// Moving a sale between the register and the editor.
#pragma once

// Empties the editor: fields, choices, tick boxes and photos.
void ClearSale();
// Fills a just-cleared editor from register row iRow, photos included.
void LoadSale(int iRow);
