// The content and thumbnail members and their forwarders.
#include "bridge/content_delegation.h"

// Holds a content object made by a caller-supplied function, together with the thumbnail interface
// queried from it, and forwards calls to them. Attaching fills both pointers and ReleaseContent
// clears them; the forwarders check their pointer on each call, so they can be called in either
// state. A null `create` leaves the current content in place.
void ContentDelegation::AttachContent(CreateStdContentFn create, IStream* stream, ULONGLONG* extra) {
    if (!create) return;
    // A second Open replaces what the first one made instead of leaking it.
    ReleaseContent();
    create(stream, kStdContentKind, &content_, extra);
    // Without a thumbnail interface the pointer is forced to null, which the thumbnail forwarders
    // answer with E_FAIL.
    if (content_ &&
        FAILED(content_->QueryInterface(IID_ISoundThumbnail, reinterpret_cast<void**>(&thumbnail_))))
        thumbnail_ = nullptr;
}

// Each member is cleared before its Release, so a call that comes back in meanwhile finds null,
// and a repeated release does nothing.
void ContentDelegation::ReleaseContent() {
    if (thumbnail_) {
        ISoundThumbnail* thumbnail = thumbnail_;
        thumbnail_ = nullptr;
        thumbnail->Release();
    }
    if (content_) {
        ISoundContent* content = content_;
        content_ = nullptr;
        content->Release();
    }
}

HRESULT ContentDelegation::ContentOpA(UINT_PTR a) {
    return content_ ? content_->ContentOpA(a) : E_NOINTERFACE;
}
HRESULT ContentDelegation::ContentOpB(UINT_PTR a, UINT_PTR b, UINT_PTR c) {
    return content_ ? content_->ContentOpB(a, b, c) : E_NOINTERFACE;
}
HRESULT ContentDelegation::ContentOpC(UINT_PTR a, UINT_PTR b) {
    return content_ ? content_->ContentOpC(a, b) : E_NOINTERFACE;
}
HRESULT ContentDelegation::ContentOpD(UINT_PTR a, UINT_PTR b) {
    return content_ ? content_->ContentOpD(a, b) : E_NOINTERFACE;
}

// The thumbnail operations test the arguments that the host passes as pointers.
HRESULT ContentDelegation::ThumbnailOpA(UINT_PTR a) {
    return thumbnail_ && a ? thumbnail_->ThumbnailOpA(a) : E_FAIL;
}
HRESULT ContentDelegation::ThumbnailOpB(UINT_PTR a) {
    return thumbnail_ && a ? thumbnail_->ThumbnailOpB(a) : E_FAIL;
}
HRESULT ContentDelegation::ThumbnailOpC(UINT_PTR a) {
    return thumbnail_ && a ? thumbnail_->ThumbnailOpC(a) : E_FAIL;
}
// Here and in ThumbnailOpE the tested argument is `b`; a zero `a` is passed on.
HRESULT ContentDelegation::ThumbnailOpD(UINT_PTR a, UINT_PTR b) {
    return thumbnail_ && b ? thumbnail_->ThumbnailOpD(a, b) : E_FAIL;
}
HRESULT ContentDelegation::ThumbnailOpE(UINT_PTR a, UINT_PTR b, UINT_PTR c) {
    return thumbnail_ && b ? thumbnail_->ThumbnailOpE(a, b, c) : E_FAIL;
}
HRESULT ContentDelegation::ThumbnailOpF(UINT_PTR a) {
    return thumbnail_ && a ? thumbnail_->ThumbnailOpF(a) : E_FAIL;
}
// The one thumbnail forwarder that passes its argument on untested, zero included.
HRESULT ContentDelegation::ThumbnailOpG(UINT_PTR a) {
    return thumbnail_ ? thumbnail_->ThumbnailOpG(a) : E_FAIL;
}
