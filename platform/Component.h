#pragma once
// The component base: a named component with a tag, owned by another
// component that destroys it with itself.
#include <string>
#include <vector>

class TComponent {
public:
    explicit TComponent(TComponent* owner);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

    // The owning component (null when none); derived classes may use the
    // name Owner for a property of their own.
    TComponent* OwnerComponent() const { return owner_; }
    const std::vector<TComponent*>& Components() const { return components_; }

private:
    TComponent* owner_;
    std::vector<TComponent*> components_;
    std::string name_;
    int tag_ = 0;
};
