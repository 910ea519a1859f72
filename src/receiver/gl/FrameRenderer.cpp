#include "receiver/gl/FrameRenderer.h"

#include "platform/Log.h"
#include "platform/Saturating.h"
#include "receiver/BatchReduction.h"
#include "receiver/DamageHistory.h"
#include "receiver/ReservedMemory.h"
#include "receiver/gl/RendererError.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <semaphore>
#include <string>

namespace orvane::receiver::gl {

namespace {

// One source for both stages; each stage's main calls the entry point of its name.
constexpr const char* shaderSource = R"(
#ifdef ORVANE_VERTEX
out vec2 textureCoordinate;

vec4 fullscreenVertex(int i, out vec2 coordinate) {
    vec2 p = vec2(float((i << 1) & 2), float(i & 2));
    coordinate = p;
    return vec4(2.0 * p.x - 1.0, 1.0 - 2.0 * p.y, 0.0, 1.0);
}

void main() {
    gl_Position = fullscreenVertex(gl_VertexID, textureCoordinate);
}
#else
in vec2 textureCoordinate;
uniform sampler2D displayTexture;
out vec4 color;

vec4 displayFragment(vec2 coordinate) {
    return texture(displayTexture, coordinate);
}

void main() {
    color = displayFragment(textureCoordinate);
}
#endif
)";

// Why a shader or program did not build, as the driver put it; the getters are those of its kind
// (glGetShaderiv and glGetShaderInfoLog, or the program's).
template <typename GetParameter, typename GetLog>
std::string buildLog(GLuint object, GetParameter getParameter, GetLog getLog) {
    GLint length = 0;
    getParameter(object, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    getLog(object, length, nullptr, log.data());
    return log;
}

GLuint compileStage(GLenum stage, const char* prologue) {
    GLuint shader = glCreateShader(stage);
    const char* sources[] = {prologue, shaderSource};
    glShaderSource(shader, 2, sources, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        const std::string log = buildLog(shader, glGetShaderiv, glGetShaderInfoLog);
        glDeleteShader(shader);
        throw platform::Error(log.c_str());
    }
    return shader;
}

GLuint buildProgram() {
    GLuint vertex = compileStage(GL_VERTEX_SHADER, "#version 330 core\n#define ORVANE_VERTEX 1\n");
    GLuint fragment = 0;
    try {
        fragment = compileStage(GL_FRAGMENT_SHADER, "#version 330 core\n");
    } catch (...) {
        glDeleteShader(vertex);
        throw;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        const std::string log = buildLog(program, glGetProgramiv, glGetProgramInfoLog);
        glDeleteProgram(program);
        throw platform::Error(log.c_str());
    }
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "displayTexture"), 0);
    glUseProgram(0);
    return program;
}

// A bound sampler overrides the texture's own filter and wrap settings, so one surface texture can
// be drawn with either filter. Clamping keeps linear filtering at the border from mixing in pixels
// of the opposite edge.
GLuint makeSampler(GLint filter) {
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, filter);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filter);
    return sampler;
}

// GL keeps errors until they are read, so one left from earlier work would be taken for a failure
// of the allocation that follows. Each call returns one flag, hence the loop.
void clearErrors() {
    while (glGetError() != GL_NO_ERROR) {
    }
}

// A slot's memory as committed so far: a persistently mapped pixel-unpack buffer of `size`
// bytes (replaced by a larger one as payloads need more), or reserved host memory where the
// driver cannot keep a buffer mapped while the GPU reads it. What it holds is taken from the
// budgets and given back when it goes.
// It holds its device weakly: the completion thread can hold the last reference to a slot, and
// must never be the one that ends the device (and with it its own queue).
struct SlotBuffer {
    std::weak_ptr<GlDevice> device;
    GLuint buffer = 0;
    std::size_t size = 0;
    std::unique_ptr<ReservedMemory> host;
    std::shared_ptr<FrameMemoryBudget> budget;
    std::shared_ptr<FrameMemoryBudget> gpuBudget;

    SlotBuffer() = default;
    SlotBuffer(const SlotBuffer&) = delete;
    SlotBuffer& operator=(const SlotBuffer&) = delete;
    ~SlotBuffer() {
        // Deleting the buffer also unmaps it; without the device it went with the contexts.
        if (auto owner = device.lock(); owner && buffer != 0) {
            owner->drawingContext().destroyLater([name = buffer] { glDeleteBuffers(1, &name); });
        }
        if (buffer != 0) {
            budget->give(size);
            gpuBudget->give(size);
        }
    }
};

// Slot buffers start at this size and at least double when they grow, up to one display; a
// display no larger gets its memory at the hello.
constexpr std::size_t smallestSlotBuffer = 4u << 20;

// What the driver says the GPU has, in bytes; 0 when it does not say (Mesa's software renderer).
std::uint64_t reportedGpuMemory() {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    bool nvx = false;
    bool ati = false;
    for (GLint i = 0; i < count; ++i) {
        const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (name == nullptr) {
            continue;
        }
        nvx = nvx || std::strcmp(name, "GL_NVX_gpu_memory_info") == 0;
        ati = ati || std::strcmp(name, "GL_ATI_meminfo") == 0;
    }
    GLint kilobytes[4] = {0, 0, 0, 0};
    if (nvx) {
        glGetIntegerv(0x9048, kilobytes); // GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX
    } else if (ati) {
        glGetIntegerv(0x87FC, kilobytes); // TEXTURE_FREE_MEMORY_ATI: free, in its first value
    }
    clearErrors();
    return kilobytes[0] > 0 ? static_cast<std::uint64_t>(kilobytes[0]) * 1024 : 0;
}

// Signed microseconds from the draw to the glass, clamped to 32 bits. Glass at 5'000'000 ns and a
// draw at 2'500'000 ns give 2500. Division cuts towards zero, so the limits sit 999 ns further out
// than the round value: -2'147'483'648'999 / 1000 is still the smallest int32, and
// 2'147'483'647'999 / 1000 the largest.
std::int32_t glassAfterDraw(std::uint64_t glass, std::uint64_t drawTime) {
    const std::int64_t d = platform::Saturating::difference(glass, drawTime);
    if (d < -2'147'483'648'999LL) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (d < 2'147'483'648'000LL) {
        return static_cast<std::int32_t>(d / 1000);
    }
    return std::numeric_limits<std::int32_t>::max();
}

} // namespace

class FrameRenderer::Surface {
public:
    Surface(std::shared_ptr<GlDevice> device, int width, int height)
        : width(width)
        , height(height)
        , device_(std::move(device)) {}
    ~Surface() {
        const GLuint name = texture.load();
        if (auto device = device_.lock(); device && name != 0) {
            device->drawingContext().destroyLater([name] { glDeleteTextures(1, &name); });
        }
        if (name != 0) {
            budget->give(textureBytes);
            gpuBudget->give(textureBytes);
        }
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    bool owns(const FrameSlotRef& slot) const { return owns(slot.get()); }
    bool owns(const FrameSlot* slot) const {
        return slot != nullptr && std::any_of(slots.begin(), slots.end(),
                                              [slot](const FrameSlotRef& s) { return s.get() == slot; });
    }

    const int width;
    const int height;
    // Made with the first payload (on the receive thread), 0 until then: a hello costs no
    // memory. Stored once complete, so the render thread that sees it may use it.
    std::atomic<GLuint> texture{0};
    // The texture's share of the budgets, given back with it.
    std::shared_ptr<FrameMemoryBudget> budget;
    std::shared_ptr<FrameMemoryBudget> gpuBudget;
    std::size_t textureBytes = 0;
    // Every slot made for this surface, unchanged after makeSurface; free holds those of them that
    // are not handed out.
    std::vector<FrameSlotRef> slots;
    std::vector<FrameSlotRef> free; // guarded by the renderer's lock
    // One permit for each entry in free. A slot is added before its permit is released and removed
    // only after a permit was taken, so whoever holds a permit finds free non-empty.
    std::counting_semaphore<slotsPerSurface> available{0};
    // False until the first frames are copied in; until then selectApplied lets nothing be drawn.
    bool hasContent = false; // render thread only

private:
    std::weak_ptr<GlDevice> device_;
};

std::shared_ptr<FrameRenderer> FrameRenderer::create(std::shared_ptr<measurement::ReceiverStats> stats) {
    return create(std::move(stats), GlDevice::systemDefault());
}

std::shared_ptr<FrameRenderer> FrameRenderer::create(std::shared_ptr<measurement::ReceiverStats> stats,
                                                     std::shared_ptr<GlDevice> device,
                                                     std::shared_ptr<platform::HostClock> clock,
                                                     std::shared_ptr<FrameMemoryBudget> budget) {
    return std::shared_ptr<FrameRenderer>(
        new FrameRenderer(std::move(stats), std::move(device), std::move(clock), std::move(budget)));
}

FrameRenderer::FrameRenderer(std::shared_ptr<measurement::ReceiverStats> stats,
                             std::shared_ptr<GlDevice> device, std::shared_ptr<platform::HostClock> clock,
                             std::shared_ptr<FrameMemoryBudget> budget)
    : device_(std::move(device))
    , stats_(std::move(stats))
    , clock_(std::move(clock))
    , budget_(budget ? std::move(budget) : FrameMemoryBudget::machine())
    , schedule_(clock_) {
    if (!device_) {
        throw RendererError(RendererError::Code::noDevice);
    }
    auto binding = device_->drawingContext().bind();
    if (!binding.ok()) {
        throw RendererError(RendererError::Code::noDevice);
    }
    // Never more on the GPU than it says it has; unlimited there when it says nothing.
    const std::uint64_t gpuMemory = reportedGpuMemory();
    gpuBudget_ = std::make_shared<FrameMemoryBudget>(gpuMemory != 0 ? gpuMemory : UINT64_MAX);
    program_ = buildProgram();
    glGenVertexArrays(1, &vertexArray_);
    nearestSampler_ = makeSampler(GL_NEAREST);
    linearSampler_ = makeSampler(GL_LINEAR);
    // The program and samplers are used by the drawing context only, from now on.
    glFinish();
}

FrameRenderer::~FrameRenderer() {
    // The names are captured by value, as the deletion may run after the renderer is gone. It goes
    // to the drawing context because the vertex array exists only there.
    device_->drawingContext().destroyLater(
        [program = program_, vertexArray = vertexArray_,
         samplers = std::array<GLuint, 2>{nearestSampler_, linearSampler_}] {
            glDeleteProgram(program);
            glDeleteVertexArrays(1, &vertexArray);
            glDeleteSamplers(2, samplers.data());
        });
}

std::shared_ptr<FrameRenderer::Surface> FrameRenderer::makeSurface(int width, int height) {
    const auto fail = [] { return RendererError(RendererError::Code::allocationFailed); };
    if (width <= 0 || height <= 0 || width > device_->maxTextureSize() ||
        height > device_->maxTextureSize()) {
        throw fail();
    }
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    // Only promised here, the picture as well as the slots; a picture that alone could never be
    // had is refused at once.
    if (bytes > budget_->limit() || bytes > gpuBudget_->limit()) {
        throw fail();
    }
    auto surface = std::make_shared<Surface>(device_, width, height);
    surface->budget = budget_;
    surface->gpuBudget = gpuBudget_;
    surface->textureBytes = bytes;

    // The slots' memory is committed as payloads need it (commit).
    const bool persistent = device_->persistentBuffers();
    for (int i = 0; i < slotsPerSurface; ++i) {
        auto buffer = std::make_shared<SlotBuffer>();
        buffer->device = device_;
        buffer->budget = budget_;
        buffer->gpuBudget = gpuBudget_;
        std::uint8_t* contents = nullptr;
        if (!persistent) {
            try {
                buffer->host = std::make_unique<ReservedMemory>(bytes, budget_);
            } catch (const platform::Error&) {
                throw fail();
            }
            contents = buffer->host->contents();
        }
        surface->slots.push_back(std::make_shared<FrameSlot>(contents, bytes, buffer));
    }
    // A small display gets its memory now: it costs little, and its first frames then wait for
    // no allocation.
    if (bytes <= smallestSlotBuffer) {
        ensureTexture(*surface);
        for (const FrameSlotRef& slot : surface->slots) {
            growSlot(*slot, 0, bytes);
        }
    }
    surface->free = surface->slots;
    surface->available.release(slotsPerSurface);
    return surface;
}

void FrameRenderer::ensureTexture(Surface& surface) {
    if (surface.texture.load() != 0) {
        return;
    }
    const auto fail = [] { return RendererError(RendererError::Code::allocationFailed); };
    const std::size_t bytes = surface.textureBytes;
    if (!budget_->take(bytes)) {
        throw fail();
    }
    if (!gpuBudget_->take(bytes)) {
        budget_->give(bytes);
        throw fail();
    }
    GLuint texture = 0;
    bool made = false;
    {
        auto binding = device_->allocationContext().bind();
        if (binding.ok()) {
            clearErrors();
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, surface.width, surface.height, 0, GL_BGRA,
                         GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            // The fourth byte of every pixel is padding (0): the picture is opaque.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
            glBindTexture(GL_TEXTURE_2D, 0);
            made = glGetError() == GL_NO_ERROR;
            if (made) {
                // Start black rather than with whatever the memory held before.
                GLuint framebuffer = 0;
                glGenFramebuffers(1, &framebuffer);
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
                glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
                if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
                    glClearColor(0, 0, 0, 1);
                    glClear(GL_COLOR_BUFFER_BIT);
                }
                glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
                glDeleteFramebuffers(1, &framebuffer);
            } else if (texture != 0) {
                glDeleteTextures(1, &texture);
            }
            // Complete before the drawing context uses it.
            glFinish();
        }
    }
    if (!made) {
        budget_->give(bytes);
        gpuBudget_->give(bytes);
        throw fail();
    }
    surface.texture.store(texture);
}

void FrameRenderer::commit(FrameSlot& slot, std::size_t used, std::size_t bytes) {
    // The first payload of a display brings its picture into being.
    std::shared_ptr<Surface> surface;
    {
        std::lock_guard guard(lock_);
        surface = surface_;
    }
    if (surface && surface->owns(&slot)) {
        ensureTexture(*surface);
    }
    growSlot(slot, used, bytes);
}

void FrameRenderer::growSlot(FrameSlot& slot, std::size_t used, std::size_t bytes) {
    auto* buffer = static_cast<SlotBuffer*>(slot.owner().get());
    if (buffer == nullptr || bytes > slot.capacity()) {
        throw RendererError(RendererError::Code::allocationFailed);
    }
    if (bytes <= buffer->size) {
        return;
    }
    if (buffer->host) {
        if (!buffer->host->commit(bytes)) {
            throw RendererError(RendererError::Code::allocationFailed);
        }
        buffer->size = buffer->host->committed();
        return;
    }
    // A persistent buffer cannot grow in place: a larger one replaces it, with the payloads of
    // this frame so far. Doubling keeps those copies rare (a few per slot and connection); the
    // exact need is taken instead when the double does not fit the budgets.
    const std::size_t doubled = std::max(smallestSlotBuffer, 2 * buffer->size);
    std::size_t size = std::min(slot.capacity(), std::max(bytes, doubled));
    const auto takeBoth = [this](std::size_t n) {
        if (!budget_->take(n)) {
            return false;
        }
        if (!gpuBudget_->take(n)) {
            budget_->give(n);
            return false;
        }
        return true;
    };
    if (!takeBoth(size)) {
        size = bytes;
        if (!takeBoth(size)) {
            throw RendererError(RendererError::Code::allocationFailed);
        }
    }
    auto grown = std::make_shared<SlotBuffer>();
    grown->device = device_;
    grown->budget = budget_;
    grown->gpuBudget = gpuBudget_;
    std::uint8_t* contents = nullptr;
    {
        auto binding = device_->allocationContext().bind();
        if (binding.ok()) {
            constexpr GLbitfield mapping = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
            clearErrors();
            glGenBuffers(1, &grown->buffer);
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, grown->buffer);
            glBufferStorage(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(size), nullptr, mapping);
            contents = static_cast<std::uint8_t*>(
                glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, static_cast<GLsizeiptr>(size), mapping));
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            if (glGetError() != GL_NO_ERROR) {
                contents = nullptr;
            }
            // Complete before the drawing context uses it.
            glFinish();
        }
    }
    grown->size = size; // from here on its destructor gives the memory back
    if (contents == nullptr) {
        if (grown->buffer == 0) {
            budget_->give(size);
            gpuBudget_->give(size);
        }
        throw RendererError(RendererError::Code::allocationFailed);
    }
    // What this frame wrote so far; a slot that held nothing yet (a frame whose first payload is
    // decoded into it) has no memory to copy from.
    if (const std::size_t kept = std::min(used, buffer->size); kept > 0) {
        std::memcpy(contents, slot.contents(), kept);
    }
    // The old buffer goes with its last holder (the slot's until now); the GPU is done with it,
    // since a slot is lent only after the GPU has read it.
    slot.setMemory(contents, std::move(grown));
}

// Does nothing when the size is unchanged, so pending frames survive a repeated call. Otherwise
// the new surface is made outside the lock, because allocating and clearing take time, and swapped
// in together with the emptied schedule.
void FrameRenderer::configure(int width, int height) {
    {
        std::lock_guard guard(lock_);
        if (surface_ && surface_->width == width && surface_->height == height) {
            return;
        }
    }
    auto surface = makeSurface(width, height);
    std::function<void()> work;
    {
        std::lock_guard guard(lock_);
        surface_ = std::move(surface);
        // Pending frames' slots belong to the old surface.
        (void)schedule_.takeAll();
        needsRedraw_ = true;
        shuttingDown_ = false;
        // Copied under the lock and called after it is released, so that the callback may itself
        // call methods that take the lock; submit and requestRedraw do the same.
        work = work_;
    }
    if (work) {
        work();
    }
    platform::Log::info(platform::LogCategory::render,
                        "Display surface " + std::to_string(width) + "×" + std::to_string(height));
}

// Blocks until a slot is free. Returns null when there is no surface yet or after shutdown. The
// caller fills the slot and passes it on with submit, or returns it with recycle.
FrameSlotRef FrameRenderer::acquireSlot() {
    std::shared_ptr<Surface> surface;
    {
        std::lock_guard guard(lock_);
        surface = surface_;
    }
    if (!surface) {
        return nullptr;
    }
    for (;;) {
        // shutdown releases no permit, so the wait is cut into pieces of 100 ms, after each of
        // which the flag is looked at again.
        const bool permit = surface->available.try_acquire_for(std::chrono::milliseconds(100));
        std::lock_guard guard(lock_);
        if (permit) {
            if (shuttingDown_) {
                // The permit goes back because no slot was taken for it; otherwise the count would
                // fall short of the free list.
                surface->available.release();
                return nullptr;
            }
            FrameSlotRef slot = std::move(surface->free.back());
            surface->free.pop_back();
            return slot;
        }
        if (shuttingDown_) {
            return nullptr;
        }
    }
}

// The frame and its slot belong to the schedule from here until draw or absorbPending takes them
// out.
void FrameRenderer::submit(ReceivedFrame frame) {
    std::function<void()> work;
    {
        std::lock_guard guard(lock_);
        schedule_.add(std::move(frame));
        work = work_;
    }
    if (work) {
        work();
    }
}

// Takes back slots of the current surface only. Those of a replaced surface, and null ones, are
// ignored, and their memory goes when the last reference does.
void FrameRenderer::recycle(const std::vector<FrameSlotRef>& slots) {
    std::lock_guard guard(lock_);
    if (!surface_) {
        return;
    }
    for (const FrameSlotRef& slot : slots) {
        // A slot given back twice must not count twice.
        if (surface_->owns(slot) &&
            std::find(surface_->free.begin(), surface_->free.end(), slot) == surface_->free.end()) {
            surface_->free.push_back(slot);
            surface_->available.release();
        }
    }
}

// Call after the commands that read the slots, with the context still bound. Returning a slot
// sooner would let new data overwrite pixels the GPU has yet to copy.
void FrameRenderer::recycleAfterGpu(const std::vector<ReceivedFrame>& frames) {
    std::vector<FrameSlotRef> slots;
    slots.reserve(frames.size());
    for (const ReceivedFrame& frame : frames) {
        slots.push_back(frame.slot);
    }
    // Holds the renderer weakly, so a completion that comes late neither keeps it alive nor
    // touches it after its end.
    auto recycleLater = [weak = weak_from_this(), slots](std::uint64_t) {
        if (auto self = weak.lock()) {
            self->recycle(slots);
        }
    };
    // When no completion can be queued, waiting for the GPU here gives the same guarantee at the
    // cost of blocking this thread.
    if (!device_->completion().afterCommands(recycleLater)) {
        glFinish();
        recycle(slots);
    }
}

// Returns the slots at once, for paths on which no GPU command has read them.
void FrameRenderer::recycleFrames(const std::vector<ReceivedFrame>& frames) {
    if (frames.empty()) {
        return;
    }
    std::vector<FrameSlotRef> slots;
    slots.reserve(frames.size());
    for (const ReceivedFrame& frame : frames) {
        slots.push_back(frame.slot);
    }
    recycle(slots);
}

std::optional<std::uint64_t> FrameRenderer::nextDrawTime() {
    std::lock_guard guard(lock_);
    // Asked before the flags are looked at, because the call also feeds the pacer: frames must be
    // measured even while a redraw is waiting.
    const auto due = schedule_.nextDueTime();
    if (needsRedraw_ || needsKeepAlive_) {
        return 0;
    }
    return due;
}

std::vector<link::PixelRect> FrameRenderer::copyIntoTexture(const Surface& surface,
                                                            const std::vector<const ReceivedFrame*>& frames) {
    std::vector<link::PixelRect> changed;
    const GLuint texture = surface.texture.load();
    if (texture == 0) {
        return changed; // no payload yet, so nothing to copy
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Each pixel once: what a later rectangle of the batch covers is not copied.
    const SlotBuffer* bound = nullptr;
    for (const BatchReduction::Upload& upload :
         BatchReduction::uploads(frames, surface.width, surface.height)) {
        const ReceivedFrame& frame = *frames[upload.frame];
        const ReceivedRect& rect = frame.rects[upload.rect];
        const auto* buffer = static_cast<const SlotBuffer*>(frame.slot->owner().get());
        // What the slot holds, not what it could hold: no read past the committed memory.
        const auto end = static_cast<std::uint64_t>(rect.offset) +
                         static_cast<std::uint64_t>(rect.width) * static_cast<std::uint64_t>(rect.height) * 4;
        if (end > buffer->size) {
            continue;
        }
        if (buffer != bound) {
            glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer->buffer);
            bound = buffer;
        }
        const void* source = buffer->buffer != 0
                                 ? reinterpret_cast<const void*>(static_cast<std::uintptr_t>(rect.offset))
                                 : frame.slot->contents() + rect.offset;
        glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(rect.x), static_cast<GLint>(rect.y),
                        static_cast<GLsizei>(rect.width), static_cast<GLsizei>(rect.height), GL_BGRA,
                        GL_UNSIGNED_INT_8_8_8_8_REV, source);
        changed.push_back(link::PixelRect{rect.x, rect.y, rect.width, rect.height});
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    return changed;
}

// What one draw works with, gathered under the lock at its start and filled in step by step.
struct FrameRenderer::Batch {
    std::vector<ReceivedFrame> frames;
    bool redraw = false;
    bool keepAlive = false;
    bool keepAliveOnly = false;
    bool pacedMode = false;
    std::shared_ptr<Surface> surface;
    std::uint64_t timingUntil = 0;
    std::uint64_t drawStart = 0;
    std::uint64_t refresh = 0;
    PresentedCallback onPresented;
    FrameTimingCallback onFrameTiming;
    // The frames of the current surface, in order; frames of an earlier surface are dropped.
    std::vector<const ReceivedFrame*> applied;
    std::vector<std::uint64_t> receivedTimes;
    // When set, the draw is held until this host time.
    std::optional<std::uint64_t> pacedTarget;
};

std::optional<std::uint64_t> FrameRenderer::draw(const std::shared_ptr<Drawable>& drawable,
                                                 std::function<void()> presented) {
    Batch batch = takeBatch();
    if (!batch.surface || (batch.frames.empty() && !batch.redraw && !batch.keepAlive)) {
        recycleFrames(batch.frames);
        return std::nullopt;
    }
    auto binding = device_->drawingContext().bind(drawable->surface());
    if (!binding.ok() || !selectApplied(batch)) {
        recycleFrames(batch.frames);
        return std::nullopt;
    }
    recordDrawStatistics(batch);
    std::vector<link::PixelRect> changed = copyIntoTexture(*batch.surface, batch.applied);
    changed.insert(changed.end(), absorbed_.begin(), absorbed_.end());
    absorbed_.clear();
    renderPicture(*batch.surface, *drawable, changed, batch.redraw);
    choosePresentation(batch);
    std::vector<link::FrameTimingMessage> timings = frameTimings(batch);
    // Slots go back once the GPU has read them (the whole batch, applied or not).
    recycleAfterGpu(batch.frames);
    addPresentedHandler(*drawable, batch, std::move(timings), std::move(presented));
    if (batch.pacedTarget) {
        drawable->presentAt(*batch.pacedTarget);
        return *batch.pacedTarget;
    }
    drawable->present();
    return 0;
}

// Takes everything a draw needs in one hold of the lock, so that frames, surface and flags belong
// together and the rest can run without it. Both request flags are consumed here.
FrameRenderer::Batch FrameRenderer::takeBatch() {
    Batch batch;
    std::lock_guard guard(lock_);
    batch.frames = schedule_.takeDue();
    // True when the draw has no reason but the keep-alive. Worked out before the flags are cleared
    // below.
    batch.keepAliveOnly = needsKeepAlive_ && batch.frames.empty() && !needsRedraw_;
    batch.redraw = needsRedraw_;
    batch.keepAlive = needsKeepAlive_;
    needsRedraw_ = false;
    needsKeepAlive_ = false;
    batch.surface = surface_;
    batch.pacedMode = schedule_.pacesFrames();
    batch.timingUntil = timingUntil_;
    batch.refresh = schedule_.refreshNanos();
    batch.onPresented = onPresented_;
    batch.onFrameTiming = onFrameTiming_;
    batch.drawStart = clock_->now();
    return batch;
}

// A frame filled before a configure can be submitted after it and still hold a slot of the old
// surface; it is left out here. Returns false when there is nothing to show yet.
bool FrameRenderer::selectApplied(Batch& batch) {
    batch.applied.reserve(batch.frames.size());
    for (const ReceivedFrame& frame : batch.frames) {
        if (batch.surface->owns(frame.slot)) {
            batch.applied.push_back(&frame);
        }
    }
    // Nothing but black before the first frame.
    if (!batch.surface->hasContent && batch.applied.empty()) {
        return false;
    }
    batch.surface->hasContent = true;
    batch.receivedTimes.reserve(batch.applied.size());
    for (const ReceivedFrame* frame : batch.applied) {
        batch.receivedTimes.push_back(frame->receivedTime);
    }
    return true;
}

void FrameRenderer::recordDrawStatistics(const Batch& batch) {
    // A picture drawn merely to keep the output alive shows nothing new and would distort the draw
    // figures.
    if (!batch.keepAliveOnly) {
        stats_->recordDraw(batch.receivedTimes, clock_->now());
    }
    double pacing = 0;
    if (batch.pacedMode) {
        std::lock_guard guard(lock_);
        // Nanoseconds to milliseconds: a margin of 12'500'000 is reported as 12.5. Without pacing
        // the value is 0.
        pacing = static_cast<double>(schedule_.margin()) / 1e6;
    }
    stats_->setPacing(pacing);
}

// Fits the surface into the drawable at its own aspect ratio. For 1920 × 1080 in 2560 × 1600 the
// scales are 1.333 and 1.481; the smaller one gives 2560 × 1440 at x = 0, with 160 black rows left
// above.
FrameRenderer::Placement FrameRenderer::placement(const Surface& surface, Drawable::Size size) const {
    Placement placed;
    placed.drawableWidth = size.width;
    placed.drawableHeight = size.height;
    placed.surfaceWidth = surface.width;
    placed.surfaceHeight = surface.height;
    const double s = std::min(static_cast<double>(size.width) / surface.width,
                              static_cast<double>(size.height) / surface.height);
    placed.width = surface.width;
    placed.height = surface.height;
    // A scale within 0.001 of 1 counts as exact, so that a difference of a pixel or so does not
    // blur the picture. A surface 1921 wide in 1920 stays unscaled.
    placed.scaled = std::abs(s - 1) >= 0.001;
    if (placed.scaled) {
        placed.width = static_cast<int>(std::lround(s * surface.width));
        placed.height = static_cast<int>(std::lround(s * surface.height));
    }
    // Centred horizontally and resting on the bottom edge, so that the strip under a camera
    // notch stays black. GL counts rows from the bottom: the picture starts at row 0.
    placed.x = static_cast<int>(std::floor((size.width - placed.width) * 0.5));
    return placed;
}

link::PixelRect FrameRenderer::Placement::onDrawable(const link::PixelRect& area) const {
    if (!scaled) {
        return link::PixelRect{x + area.x, height - (area.y + area.height), area.width, area.height};
    }
    // Linear filtering reads a texel's neighbours too: one texel more on each side.
    const double sx = static_cast<double>(width) / surfaceWidth;
    const double sy = static_cast<double>(height) / surfaceHeight;
    const auto left = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor((area.x - 1) * sx)));
    const auto right =
        std::min<std::int64_t>(width, static_cast<std::int64_t>(std::ceil((area.x + area.width + 1) * sx)));
    const auto top = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor((area.y - 1) * sy)));
    const auto bottom =
        std::min<std::int64_t>(height, static_cast<std::int64_t>(std::ceil((area.y + area.height + 1) * sy)));
    return link::PixelRect{x + left, height - bottom, right - left, bottom - top};
}

void FrameRenderer::renderPicture(const Surface& surface, Drawable& drawable,
                                  const std::vector<link::PixelRect>& changed, bool redraw) {
    const Drawable::Size size = drawable.prepare();
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    if (size.width <= 0 || size.height <= 0) {
        return;
    }
    const Placement placed = placement(surface, size);
    std::vector<link::PixelRect> current;
    current.reserve(changed.size());
    for (const link::PixelRect& area : changed) {
        current.push_back(placed.onDrawable(area));
    }
    current = DamageHistory::simplify(std::move(current));
    // What the picture changed: everything when it is redrawn on request (a new surface, a
    // resume, an exposure) or placed anew, else what the frames changed. A drawable that holds an
    // earlier picture needs only what changed since.
    const bool changedWholly = redraw || !lastPlacement_ || !(*lastPlacement_ == placed);
    lastPlacement_ = placed;
    std::optional<std::vector<link::PixelRect>> area;
    if (changedWholly) {
        history_.recordWhole(size.width, size.height);
        drawable.setDamage({link::PixelRect{0, 0, size.width, size.height}});
    } else {
        area = history_.redrawArea(drawable.age(), current);
        history_.record(current);
        drawable.setDamage(current);
    }
    if (!area) {
        glViewport(0, 0, size.width, size.height);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    if (area && area->empty()) {
        return;
    }
    glViewport(placed.x, 0, placed.width, placed.height);
    glUseProgram(program_);
    glBindVertexArray(vertexArray_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, surface.texture.load()); // 0 before any payload: black
    glBindSampler(0, placed.scaled ? linearSampler_ : nearestSampler_);
    if (area) {
        glEnable(GL_SCISSOR_TEST);
        for (const link::PixelRect& part : *area) {
            glScissor(static_cast<GLint>(part.x), static_cast<GLint>(part.y),
                      static_cast<GLsizei>(part.width), static_cast<GLsizei>(part.height));
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        glDisable(GL_SCISSOR_TEST);
    } else {
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    glBindSampler(0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindVertexArray(0);
    glUseProgram(0);
}

// The newest applied frame sets the time for the whole batch, as it is the one that will be seen.
// Without a target, or with one no further off than presentLead, pacedTarget stays empty and draw
// presents at once.
void FrameRenderer::choosePresentation(Batch& batch) {
    if (!batch.pacedMode || batch.applied.empty()) {
        return;
    }
    std::lock_guard guard(lock_);
    const std::uint64_t now = clock_->now();
    const auto target = schedule_.presentationTarget(*batch.applied.back(), now);
    if (target && *target > platform::Saturating::add(now, presentLead)) {
        batch.pacedTarget = target;
    }
}

// One message per applied frame while the window opened by recordTiming lasts and a callback is
// set; otherwise an empty list. All of them share one draw time.
std::vector<link::FrameTimingMessage> FrameRenderer::frameTimings(const Batch& batch) {
    std::vector<link::FrameTimingMessage> timings;
    if (batch.drawStart >= batch.timingUntil || !batch.onFrameTiming || batch.applied.empty()) {
        return timings;
    }
    const std::uint64_t drawTime = clock_->now();
    timings.reserve(batch.applied.size());
    for (const ReceivedFrame* frame : batch.applied) {
        link::FrameTimingMessage message;
        message.frameID = frame->frameID;
        message.drawTime = drawTime;
        const std::uint64_t before = drawTime > frame->receivedTime ? drawTime - frame->receivedTime : 0;
        // The limit is where the division would leave 32 bits: 4'294'967'295'999 / 1000 is the
        // largest value that fits. A receipt later than the draw counts as 0.
        message.receivedBeforeDrawMicros = before >= 4'294'967'296'000ULL
                                               ? std::numeric_limits<std::uint32_t>::max()
                                               : static_cast<std::uint32_t>(before / 1000);
        // Stays -1 when the picture is dropped; the presented handler replaces it when the glass
        // time is known.
        message.glassAfterDrawMicros = -1;
        message.drawnTogether =
            static_cast<std::uint16_t>(std::min<std::size_t>(batch.applied.size(), 65535));
        message.paced = batch.pacedTarget.has_value();
        if (batch.pacedTarget) {
            const std::uint64_t ahead = *batch.pacedTarget > drawTime ? *batch.pacedTarget - drawTime : 0;
            // Tenths of a millisecond in 16 bits: a target 8'330'000 ns ahead becomes 83, and
            // everything from 6'553'600'000 ns on becomes 65535.
            message.targetAfterDrawTenths = ahead >= 6'553'600'000ULL
                                                ? std::uint16_t{65535}
                                                : static_cast<std::uint16_t>(ahead / 100'000);
        }
        timings.push_back(message);
    }
    return timings;
}

// The handler runs later on another thread, so it captures copies of what it needs and neither the
// renderer nor the batch, whose frames are gone by then.
void FrameRenderer::addPresentedHandler(Drawable& drawable, const Batch& batch,
                                        std::vector<link::FrameTimingMessage> timings,
                                        std::function<void()> presented) {
    struct Newest {
        std::uint64_t frameID;
        std::uint64_t captureTime;
    };
    // Stays empty for a redraw or keep-alive without frames, which then reports nothing as
    // presented.
    std::optional<Newest> newest;
    if (!batch.applied.empty()) {
        newest = Newest{batch.applied.back()->frameID, batch.applied.back()->captureTime};
    }
    drawable.addPresentedHandler([stats = stats_, timings = std::move(timings),
                                  receivedTimes = batch.receivedTimes, newest, refresh = batch.refresh,
                                  onPresented = batch.onPresented, onFrameTiming = batch.onFrameTiming,
                                  presented = std::move(presented)](std::uint64_t presentedTime) mutable {
        if (!timings.empty() && onFrameTiming) {
            for (link::FrameTimingMessage& message : timings) {
                if (presentedTime != 0) {
                    message.glassAfterDrawMicros = glassAfterDraw(presentedTime, message.drawTime);
                }
                onFrameTiming(message);
            }
        }
        // A dropped picture has time 0 and adds nothing to the statistics, though its timing
        // messages went out above and presented still runs below. Each frame's receipt is
        // recorded, but only the newest capture counts as seen on the glass.
        if (presentedTime != 0 && newest) {
            for (std::uint64_t received : receivedTimes) {
                stats->recordPresented(received, presentedTime);
            }
            stats->recordGlass(newest->captureTime, presentedTime, refresh);
            if (onPresented) {
                onPresented(newest->frameID, presentedTime);
            }
        }
        if (presented) {
            presented();
        }
    });
}

void FrameRenderer::absorbPending() {
    std::vector<ReceivedFrame> taken;
    std::shared_ptr<Surface> surface;
    {
        std::lock_guard guard(lock_);
        taken = schedule_.takeAll();
        surface = surface_;
    }
    std::vector<const ReceivedFrame*> current;
    if (surface) {
        for (const ReceivedFrame& frame : taken) {
            if (surface->owns(frame.slot)) {
                current.push_back(&frame);
            }
        }
    }
    if (current.empty()) {
        recycleFrames(taken);
        return;
    }
    auto binding = device_->drawingContext().bind();
    if (!binding.ok()) {
        recycleFrames(taken);
        return;
    }
    surface->hasContent = true;
    // Drawn with the next picture, which is then more than what its frames changed.
    const std::vector<link::PixelRect> changed = copyIntoTexture(*surface, current);
    absorbed_.insert(absorbed_.end(), changed.begin(), changed.end());
    absorbed_ = DamageHistory::simplify(std::move(absorbed_));
    recycleAfterGpu(taken);
}

// Only sets the flag and does not call work_, so it takes effect the next time nextDrawTime or
// draw runs.
void FrameRenderer::setNeedsKeepAlive() {
    std::lock_guard guard(lock_);
    needsKeepAlive_ = true;
}

// A submit or requestRedraw that has already copied the earlier function can still call it after
// this returns.
void FrameRenderer::setWork(std::function<void()> work) {
    std::lock_guard guard(lock_);
    work_ = std::move(work);
}

// Counts from the next batch on; a picture already handed to presentAt keeps its time.
void FrameRenderer::setPacesFrames(bool paces) {
    std::lock_guard guard(lock_);
    schedule_.setPacesFrames(paces);
}

bool FrameRenderer::pacesFrames() {
    std::lock_guard guard(lock_);
    return schedule_.pacesFrames();
}

void FrameRenderer::setPacingFloorNanos(std::int64_t nanos) {
    std::lock_guard guard(lock_);
    schedule_.setFloorNanos(nanos);
}

void FrameRenderer::setRefreshInterval(double seconds) {
    std::lock_guard guard(lock_);
    schedule_.setRefreshInterval(seconds);
}

double FrameRenderer::refreshInterval() {
    std::lock_guard guard(lock_);
    return schedule_.refreshInterval();
}

void FrameRenderer::setDisplayTicks(std::shared_ptr<DisplayTicks> ticks) {
    std::lock_guard guard(lock_);
    schedule_.setDisplayTicks(std::move(ticks));
}

// Each batch copies the callback when it is taken, so pictures already under way still report to
// the earlier one. The same holds for setOnFrameTiming.
void FrameRenderer::setOnPresented(PresentedCallback callback) {
    std::lock_guard guard(lock_);
    onPresented_ = std::move(callback);
}

void FrameRenderer::setOnFrameTiming(FrameTimingCallback callback) {
    std::lock_guard guard(lock_);
    onFrameTiming_ = std::move(callback);
}

// Sets the end of the window anew from the present moment, so a later call can shorten as well as
// extend it. The saturating sum keeps a huge duration from wrapping into the past.
void FrameRenderer::recordTiming(double seconds) {
    std::lock_guard guard(lock_);
    timingUntil_ = platform::Saturating::add(clock_->now(), platform::Saturating::nanosFromSeconds(seconds));
}

// The next draw repaints the whole drawable, even when no frame is pending.
void FrameRenderer::requestRedraw() {
    std::function<void()> work;
    {
        std::lock_guard guard(lock_);
        needsRedraw_ = true;
        work = work_;
    }
    if (work) {
        work();
    }
}

// Makes acquireSlot return null, for a waiting caller within about 100 ms. Pending frames stay and
// can still be drawn; a configure that makes a new surface lifts the state again.
void FrameRenderer::shutdown() {
    std::lock_guard guard(lock_);
    shuttingDown_ = true;
}

// Counts frames still in the schedule, not those a running draw has taken.
std::size_t FrameRenderer::pendingFrames() {
    std::lock_guard guard(lock_);
    return schedule_.size();
}

} // namespace orvane::receiver::gl
