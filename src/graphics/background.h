// Backgrounds: single images used for legacy room backgrounds, legacy tiles
// and (layer-format data) tile sets. They come from the BGND chunk, whose
// images lie on texture pages, or are made while the game runs from image
// files, URLs, colours, gradients and platform bitmaps. The table holds one
// record and one name per slot; run-time additions append. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

class CBitmap32;
class TBitmap;
struct TPageEntry;

// The tile-set fields of a layer-format record; sizes in pixels.
struct BackgroundTiles {
  int32_t tileWidth = 0, tileHeight = 0, borderX = 0, borderY = 0, columns = 0;
  int32_t framesPerTile = 0, tileCount = 0;
  int64_t frameTimeUs = 0;
  const int32_t* frames = nullptr;  // tileCount x framesPerTile cell indices in the game data; null: none
};

class CBackground {
 public:
  CBackground() = default;
  ~CBackground();
  CBackground(const CBackground&) = delete;
  CBackground& operator=(const CBackground&) = delete;

  // Deletes the bitmap, frees an owned page entry, releases the texture and
  // zeroes every size, flag and tile field.
  void Clear();
  // One BGND record at `offset` of the image (already checked to lie inside
  // the chunk by Background_Load).
  void LoadFromData(const uint8_t* record, TPageEntry* entry, bool withTiles);
  // Copies sizes, flags, the image and a game-data page entry (not the tile fields).
  void Assign(const CBackground& source);
  void CreateColour(int width, int height, uint32_t colour, bool preload);
  void CreateGradient(int width, int height, uint32_t colour1, uint32_t colour2, int kind, bool preload);
  void CreateFromBitmap(TBitmap* bitmap, bool transparent, bool smooth, bool preload, bool keepAlpha);
  // Reads the file from the save area, else the game folder, and decodes
  // it; always true (a missing or undecodable file leaves it empty).
  bool LoadFromFile(const char* fileName, bool transparent, bool smooth, bool preload, bool keepAlpha);
  // JPEG, GIF or PNG by their first bytes; false (after logging the name)
  // when none decodes.
  bool DecodeImage(const char* name, const uint8_t* data, size_t length, bool transparent, bool smooth, bool preload,
                   bool keepAlpha);
  bool LoadPNG(const uint8_t* data, size_t length, bool transparent, bool smooth, bool preload, bool keepAlpha);
  // As the loaders, from 32-bit pixels already decoded (blue, green, red,
  // alpha in memory); false for an empty block or size.
  bool CreateFromMemory(const uint32_t* pixels, int width, int height, bool transparent, bool smooth, bool preload,
                        bool keepAlpha);
  // The image as a new 24-bit platform bitmap; null without one.
  TBitmap* ToTBitmap() const;
  bool LoadJPEG(const uint8_t* data, size_t length, bool transparent, bool smooth, bool preload, bool keepAlpha);
  bool LoadGIF(const uint8_t* data, size_t length, bool transparent, bool smooth, bool preload, bool keepAlpha);
  void SetAlphaFromBackground(const CBackground& other);
  // Reads a game-data image back from its page into a bitmap of its own;
  // false when there already is one or nothing could be read.
  bool ReadBackPixels();
  void RecreateTexture();
  void MakeOwnPageEntry();
  void ReleaseTexture();

  int32_t GetWidth() const { return width; }
  int32_t GetHeight() const { return height; }
  bool GetTransparent() const { return transparent; }
  bool GetSmooth() const { return smooth; }
  bool GetPreload() const { return preload; }
  // The value background_get_texture hands out: the page entry's handle
  // when there is one, else the texture id.
  int32_t GetTextureValue() const;
  const CBitmap32* GetBitmap() const { return bitmap; }
  const TPageEntry* GetPageEntry() const { return pageEntry; }
  bool OwnsPageEntry() const { return pageEntryOwned; }
  int32_t GetTexture() const { return texture; }
  // The tile-set fields (frames null when the record carries none).
  const BackgroundTiles& GetTiles() const { return tiles; }

  // Drawing; colours 0xBBGGRR, angles in degrees.
  void Draw(float x, float y);
  void DrawExt(float x, float y, float xscale, float yscale, float angleDeg, uint32_t colour, float alpha);
  void DrawStretched(float x, float y, float w, float h, uint32_t colour, float alpha);
  void DrawPart(float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                uint32_t colour, float alpha);
  void DrawGeneral(float left, float top, float w, float h, float x, float y, float xscale, float yscale,
                   float angleDeg, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
  void DrawTiled(float x, float y, float xscale, float yscale, bool htiled, bool vtiled, float left, float top,
                 float w, float h, uint32_t colour, float alpha);

 private:
  void SetBitmap(CBitmap32* image);  // takes ownership; texture and page entry follow
  void FreePageEntry();

  int32_t width = 0, height = 0;
  bool transparent = false, smooth = false, preload = false;
  int32_t texture = -1;
  CBitmap32* bitmap = nullptr;        // owned
  TPageEntry* pageEntry = nullptr;    // owned when pageEntryOwned, else in the game data
  bool pageEntryOwned = false;
  BackgroundTiles tiles;
};

// The BGND chunk at [chunkOffset, chunkOffset + chunkLength) of the game
// data image; every record, name and page entry is checked against the
// image and the frame data against the chunk. False (with a console line
// naming BGND) for a bad record; the table is then empty.
bool Background_Load(const uint8_t* image, size_t imageSize, uint32_t chunkOffset, uint32_t chunkLength,
                     bool layerFormat);
void Background_FreeAll();
// Deletes every background and empties the table.
void Background_DeleteAll();
void Background_InitTextures();
void Background_Quit();
void Background_ReleaseAllTextures();
// Appends an empty background named "__newbackground%d"; its index.
int32_t Background_Create();
int32_t Background_Add(const char* name, bool transparent, bool smooth, bool preload);
int32_t Background_AddAlpha(const char* name, bool preload);
bool Background_Replace(int32_t index, const char* name, bool transparent, bool smooth, bool preload);
bool Background_ReplaceAlpha(int32_t index, const char* name, bool preload);
bool Background_Assign(int32_t target, int32_t source);
int32_t Background_Duplicate(int32_t index);
bool Background_Delete(int32_t index);
bool Background_Exists(int32_t index);
CBackground* Background_Data(int32_t index);
int32_t Background_Find(const char* name);
const char* Background_GetName(int32_t index);
int32_t Background_Count();

// URL loads: the starter is installed by the runner (null: the load fails
// at once, as a request that brought no data). Flag bits: 1 transparent,
// 2 smooth, 4 preload. False when the request could not be started.
struct BackgroundUrlHooks {
  bool (*startGet)(const char* url, int32_t index, int32_t flags) = nullptr;
};
extern BackgroundUrlHooks g_BackgroundUrlHooks;
// The completion of a URL load: decodes the body into the slot when the
// status is 200, data arrived and the slot still holds a background; the
// event map ("filename", "id", "http_status", "status") through *mapId.
// Returns 60, the image-loaded event.
int Background_URLLoaded(const char* url, int32_t index, int32_t flags, int32_t httpStatus, const uint8_t* data,
                         int32_t size, int32_t* mapId);
